// The program-wide number format: the decimal separator that every conversion of a floating
// number to and from text in the windowed programs uses (the shared float spin edit switches it
// to '.' when it is made, and it stays so for the rest of the program). Starts as the system
// locale's separator.
#pragma once

#include <QChar>
#include <QString>
#include <optional>

namespace vgui {

QChar DecimalSeparator();
void SetDecimalSeparator(QChar separator);

// `value` in the general format with `digits` significant digits (an exponent only for very
// large or very small magnitudes), with the program's decimal separator.
QString FormatFloat(double value, int digits = 15);

// A stored value as the operator tools show, print and export it: the one value text of every
// program (common/base/value_text.h), the double to 15 significant digits in plain notation
// (1235115.891, 100000.5, 0.3 for 0.1 + 0.2, 0.0000001), `separator` as the decimal point; "0"
// for a negative zero and "" for a value that is not a number (a row without a value).
QString ValueText(double value, QChar separator);
// The same with the program's decimal separator.
QString ValueText(double value);

// The number a text holds with the program's decimal separator (blanks around it allowed, a
// sign and an exponent too); nullopt when it holds no finite number.
std::optional<double> ParseFloat(const QString& text);

}  // namespace vgui
