/*
 * Takes a recorded request apart into form fields: requestBody drops the head, formFields splits
 * the rest, and formDecode runs on each piece only after the split, so an escaped %26 or %3D stays
 * inside its value.
 */
#include "support/form_fields.h"

namespace test {

std::string formDecode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            // A % with fewer than two characters after it is kept as it stands: "%41" becomes "A",
            // "%4" stays "%4".
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

FormFields formFields(const std::string& body) {
    FormFields fields;
    std::size_t start = 0;
    // With <=, an empty body gives one empty field and "a=1&" gives two.
    while (start <= body.size()) {
        std::size_t amp = body.find('&', start);
        if (amp == std::string::npos) {
            amp = body.size();
        }
        const std::string pair = body.substr(start, amp - start);
        const std::size_t eq = pair.find('=');
        fields.emplace_back(formDecode(pair.substr(0, eq)), eq == std::string::npos
                                                                ? std::string()
                                                                : formDecode(pair.substr(eq + 1)));
        start = amp + 1;
    }
    return fields;
}

std::string requestBody(const std::string& raw) {
    const std::size_t end = raw.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : raw.substr(end + 4);
}

}  // namespace test
