// The properties line of a parameter chosen in the tree: its kind (TB_Objects.Calc) and its
// period (TB_Objects.Period) as texts, "<kind>, период [<period>]", and its device.
#pragma once

#include <QString>
#include <optional>

#include "components/data/tvolmora.h"

namespace tolmen {

// "Первичный параметр" ... "Параметр ручного ввода" for Calc 0..5, else "Неизв.тип параметра".
QString KindText(int calc);
// "непериодичный" ... "расч.месяц" for Period 0..7, else the number.
QString PeriodText(int period);

struct Properties {
  int dev_id = 0;
  QString line;  // "<kind>, период [<period>]"
};

// The properties of the object `oid` from "VolmoraCNF" (opened on `db`); nothing when no
// parameter has that id. A database failure throws the component's DbError.
std::optional<Properties> ReadProperties(vgui::TVolmora& db, int oid);

}  // namespace tolmen
