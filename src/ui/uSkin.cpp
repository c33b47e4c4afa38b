/*
 * Writes the current date and time into a label, and compares UTF-16 text with UTF-8 text by
 * walking both in step, converting the whole UTF-8 text only where its decoding is not plain.
 */
#include "ui/uSkin.h"

#include "platform/datetime.h"
#include "platform/utf8.h"

void ShowClock(QLabel* clock) {
    clock->setText(FromUtf8(plat::formatDateTime(plat::now())));
}

bool SameText(QStringView sText, std::string_view sUtf8) {
    // Every UTF-16 unit of the conversion takes at least one byte.
    if (sText.size() > static_cast<qsizetype>(sUtf8.size())) {
        return false;
    }
    const char16_t* q = sText.utf16();
    const char16_t* const qEnd = q + sText.size();
    for (std::size_t i = 0; i < sUtf8.size();) {
        const auto lead = static_cast<unsigned char>(sUtf8[i]);
        if (lead < 0x80) {
            if (q == qEnd || *q != lead) {
                return false;
            }
            ++i;
            ++q;
            continue;
        }
        const plat::utf8::Sequence seq = plat::utf8::sequenceAt(sUtf8, i);
        // The conversion treats invalid bytes and a leading byte order mark its own way.
        if (!seq.valid || (seq.codePoint == 0xFEFF && i == 0)) {
            return sText == FromUtf8(sUtf8);
        }
        if (seq.codePoint < 0x10000) {
            if (q == qEnd || *q != seq.codePoint) {
                return false;
            }
            ++q;
        } else {
            // Code points above U+FFFF take two UTF-16 units: U+1F600 is four bytes in UTF-8 and
            // the pair D83D DE00 here. The length test comes first so that q[1] is never read past
            // the end.
            if (qEnd - q < 2 || q[0] != QChar::highSurrogate(seq.codePoint) ||
                q[1] != QChar::lowSurrogate(seq.codePoint)) {
                return false;
            }
            q += 2;
        }
        i += seq.length;
    }
    // The bytes have run out; units left in sText mean it is longer than the converted text.
    return q == qEnd;
}
