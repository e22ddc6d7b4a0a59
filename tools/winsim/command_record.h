#pragma once
// An opt-in record of what the stand-in system programs were given: when the
// environment names a file in TARNVEL_WINSIM_COMMAND_LOG, every run appends
// one line "<program>\t<arg>\t<arg>..." to it. Arguments are escaped so that
// any byte survives the line format: "\\" "\t" "\n" "\r" and "\xHH" for the
// other control bytes. Tests read it to prove which arguments arrived.

#include <string>
#include <string_view>
#include <vector>

namespace tarnvel::winsim_tools {

inline constexpr const char* kCommandLogVariable = "TARNVEL_WINSIM_COMMAND_LOG";

std::string EscapeRecordField(std::string_view field);

// One record line (without its line feed): the program, then the arguments.
std::string FormatCommandRecord(std::string_view program, const std::vector<std::string>& args);

// The fields of one record line, unescaped; the program name first.
std::vector<std::string> ParseCommandRecord(std::string_view line);

// Appends the record when the variable is set; a failing write is ignored
// (the record must never change what the program does).
void RecordCommand(std::string_view program, const std::vector<std::string>& args);

}  // namespace tarnvel::winsim_tools
