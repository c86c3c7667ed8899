#pragma once
#include <ctime>
#include <string>
#include <string_view>

#include "QdxTypes.h"

// Text helpers of the mail library that more than one class needs.
namespace MailText {

// The wrapping of text parts: breaks a line at its last blank once it grows past the width. The odd
// spots of the rule (the counter restarts where the break was noticed, the last blank is never
// forgotten) are part of what mail readers have always received, so they are kept; the work is linear.
QDX_API std::string WrapText(std::string_view text, unsigned width);

// Quoted-printable (RFC 2045 6.7) for text: CR LF and bare LF become line breaks, lines are kept to 76
// characters with soft breaks, "=", control bytes and bytes of 0x80 and above become =XX. The result ends
// with a soft break instead of a line break, so that the delimiter that follows takes nothing from the
// text: it decodes to exactly the input.
QDX_API std::string EncodeQuotedPrintable(std::string_view text);
// The same, appended to out.
QDX_API void AppendQuotedPrintable(std::string& out, std::string_view text);

// "Thu, 17 Dec 2026 03:25:21 +0000": C-locale names, the zone offset in force at that moment.
QDX_API std::string FormatMailDate(time_t t);
// strftime in the C locale on the local time of t, whatever the user's locale.
QDX_API std::string FormatLocalTimeC(const char* format, time_t t);

// A header's free text (the subject): as it stands when it is printable ASCII, else RFC 2047 encoded
// words in UTF-8 (bytes that are not UTF-8 read as on report pages, base/Utf8Text.h), folded between
// the words.
QDX_API std::string EncodeHeaderText(std::string_view text);
// One mailbox of an address line: "<address>" without a name; the name as it stands before "<" when
// it is plain words; quoted when it holds specials such as "," (RFC 5322); encoded words when it holds
// 8-bit or control bytes (RFC 2047).
QDX_API std::string FormatMailbox(std::string_view name, std::string_view address);

// True when the text holds CR, LF, NUL or another control byte that must never reach a mail line.
QDX_API bool HasControlChars(std::string_view text);
// A recipient or sender address as it may stand between "<" and ">": non-empty, no control bytes, no
// blanks, no "<" or ">".
QDX_API bool IsSafeAddress(std::string_view address);
// A sender setting: a safe address of the form local@domain.
QDX_API bool IsWellFormedAddress(std::string_view address);
// Control bytes replaced by "?", for showing a refused text to the user.
QDX_API std::string Printable(std::string_view text);

}  // namespace MailText
