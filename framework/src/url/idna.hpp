#pragma once

// Internationalised domain names: UTS #46 ToASCII through libidn2.

#include <optional>
#include <string>
#include <string_view>

namespace framework::url {

// ToASCII of a UTF-8 domain with non-ASCII code points or an A-label ("xn--"), with the URL
// standard's options (CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off; CheckBidi and
// CheckJoiners on; nontransitional). None when ToASCII records an error.
//
// Where libidn2 is stricter than UTS #46 and cannot be told otherwise, a few labels that UTS #46
// accepts are refused: non-ASCII labels whose mapped form starts or ends with a hyphen or has "--"
// in third and fourth position; non-ASCII labels longer than 63 bytes once encoded; labels with a
// symbol that IDNA2008 disallows ("☕") together with right-to-left text or a deviation ("ß",
// "ς", the joiners); and, beside non-ASCII labels, A-labels holding ASCII other than letters,
// digits and hyphens. libidn2's Unicode tables may also be older than the standard's.
std::optional<std::string> unicode_domain_to_ascii(std::string_view domain);

} // namespace framework::url
