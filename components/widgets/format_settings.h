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

// The number a text holds with the program's decimal separator (blanks around it allowed, a
// sign and an exponent too); nullopt when it holds no finite number.
std::optional<double> ParseFloat(const QString& text);

}  // namespace vgui
