#pragma once
// A fresh, empty emulated machine root for one test, removed afterwards.

#include <string>

namespace tarnvel::testing {

class TempMachine {
  public:
    TempMachine();
    ~TempMachine();
    TempMachine(const TempMachine&) = delete;
    TempMachine& operator=(const TempMachine&) = delete;

    [[nodiscard]] const std::string& root() const { return root_; }

    // root() joined with a relative path.
    [[nodiscard]] std::string Path(const std::string& relative) const;

  private:
    std::string root_;
};

// Whole file content, or "" when it cannot be read.
std::string ReadFileOrEmpty(const std::string& path);

}  // namespace tarnvel::testing
