// Snippets: a stretch of about a dozen words of a record around its best
// matches, as one line. The text comes in marked with the bytes kMarkOpen
// and kMarkClose around matched words (any encoding whose blanks are the
// ASCII ones); the snippet keeps those marks and puts kCut where the text
// was cut.
#ifndef KLEVIR_TOOLS_KLEVIR_SNIPPET_H_
#define KLEVIR_TOOLS_KLEVIR_SNIPPET_H_

#include <cstddef>
#include <string>

namespace klevir::tool {

inline constexpr char kMarkOpen = '\x01';
inline constexpr char kMarkClose = '\x02';
inline constexpr char kCut = '\x03';
inline constexpr size_t kSnippetWords = 12;

// The window of `words` words (blank-separated pieces) with the most
// distinct matched words, then the most matched words, the first such
// window when several tie; kCut in front when it does not start the text
// and behind when it does not end it. Marks that a cut leaves open are
// closed, and marks whose opening was cut away are dropped.
std::string MakeSnippet(const std::string& marked, size_t words = kSnippetWords);

}  // namespace klevir::tool

#endif  // KLEVIR_TOOLS_KLEVIR_SNIPPET_H_
