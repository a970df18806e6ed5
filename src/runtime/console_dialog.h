// What both console forms share: the text of an error report and the Abort
// or Ignore dialog that follows it.
#pragma once

#include <string>
#include <string_view>

#include "runtime/error.h"

namespace rt {

inline constexpr std::string_view kAskAbortIgnore = "Abort or Ignore? (A/I)";
inline constexpr std::string_view kAskIgnoreSure = "Ignore: are you sure? (Y/N)";

// "Error <code>: <description>", then ": <detail>" when there is one.
inline std::string report_text(const Report& report) {
  std::string text = "Error " + std::to_string(report.code) + ": " + report.description;
  if (!report.detail.empty()) text += ": " + report.detail;
  return text;
}

// Runs the dialog. ask(question) shows the question and returns the key or
// first character of the answer, or a negative value when input has ended.
// "a"/"A" aborts; "i"/"I" asks for confirmation, where "y"/"Y" ignores and
// any other answer goes back to the first question. Ended input aborts, so a
// run nobody answers never passes for a successful one.
template <typename Ask>
Choice abort_or_ignore(Ask&& ask) {
  for (;;) {
    int answer = ask(kAskAbortIgnore);
    if (answer < 0 || answer == 'a' || answer == 'A') return Choice::Abort;
    if (answer != 'i' && answer != 'I') continue;
    int sure = ask(kAskIgnoreSure);
    if (sure < 0) return Choice::Abort;
    if (sure == 'y' || sure == 'Y') return Choice::Ignore;
  }
}

}  // namespace rt
