// The console's states and buttons (see console_states.h).
#include "tools/VolmoraXML/console_states.h"

#include "components/data/kinds.h"

namespace volmoraxml {
namespace {

// Maps the console's state to what its buttons show and to what a click on them runs. FacesOf and
// CommandOf describe one layout and must change together: face f[i] belongs to button i + 1, so
// f[3] in kQuery, captioned Pravik, matches CommandOf(4, kQuery). StateOfKind gives the state for
// a loaded document. The user's rights affect only the faces, and the functions share no data.
ButtonFace Shown(const char* caption, const char* hint) {
  return {QString::fromUtf8(caption), QString::fromUtf8(hint), true, true};
}

// A button that needs a right: usable with its own hint, else shown disabled with "Нет права".
ButtonFace WithRight(const char* caption, const char* hint, int rights, int right) {
  ButtonFace face = Shown(caption, hint);
  // A right of 0 would fail this test for every user, which is why buttons that need no right go
  // through Shown.
  if ((rights & right) == 0) {
    face.enabled = false;
    face.hint = NoRightHint();
  }
  return face;
}

}  // namespace

QString NoRightHint() { return QStringLiteral("Нет права"); }

ButtonFaces FacesOf(int state, int rights) {
  // Slots a state does not fill keep the defaults, hidden and disabled. A value outside the enum
  // yields only such faces.
  ButtonFaces f;
  const ButtonFace close = Shown("Close", "Закрыть VolmoraXML файл");
  switch (state) {
    case kNoJob:
      f[0] = Shown("LoadXML", "Загрузить VolmoraXML файл");
      f[1] = Shown("GetConfig", "Прочитать конфигурацию VolmoraCNF");
      break;
    case kQuery:
      f[0] = close;
      f[1] = Shown("Select", "Выбор элементов БД VolmoraCNF");
      f[2] = Shown("GetData", "Чтение из БД Volmora");
      // A poll reaches the devices: it needs the right to poll, as deletion needs its own.
      f[3] = WithRight("Pravik", "Опрос Устройства", rights, vgui::rtPolling);
      f[4] = Shown("Refresh", "Обновление (перерасчет) данных");
      f[5] = WithRight("DelData", "Удаление данных из БД", rights, vgui::rtDataEdit);
      break;
    case kProfile:
      f[0] = close;
      f[1] = WithRight("PutConf", "Установить новую конфигурацию VolmoraCNF", rights, vgui::rtConfig);
      break;
    case kData:
      f[0] = close;
      f[1] = WithRight("PutData", "Запись в БД Volmora", rights, vgui::rtDataEdit);
      f[2] = Shown("Печать", "Печать данных");
      break;
    case kResult:
      f[0] = close;
      break;
    case kRunning:
      f[0] = Shown("Break", "Прервать выполнение операции");
      break;
    default:
      break;
  }
  return f;
}

Command CommandOf(int button, int state) {
  switch (button) {
    case 1:
      if (state == kNoJob) return Command::kLoadXML;
      if (state == kRunning) return Command::kBreak;
      // Relies on the loaded states being consecutive, 10 to 13, with kRunning just outside at 14.
      // A state numbered between them would get Close here.
      return state >= kQuery && state <= kResult ? Command::kCloseXML : Command::kNone;
    case 2:
      if (state == kNoJob) return Command::kGetConfig;
      if (state == kQuery) return Command::kSelect;
      if (state == kProfile) return Command::kSetConfig;
      return state == kData ? Command::kPutData : Command::kNone;
    case 3:
      if (state == kQuery) return Command::kGetData;
      return state == kData ? Command::kPrint : Command::kNone;
    case 4:
      return state == kQuery ? Command::kPravik : Command::kNone;
    case 5:
      return state == kQuery ? Command::kRefresh : Command::kNone;
    case 6:
      return state == kQuery ? Command::kDelData : Command::kNone;
    default:
      return Command::kNone;
  }
}

int StateOfKind(int kind) {
  switch (kind) {
    case 1: return kQuery;
    case 2: return kProfile;
    case 3: return kData;
    // GetJobKind's 0, -1 and -2 all end here, so an unsuitable document counts as no job.
    default: return kNoJob;
  }
}

}  // namespace volmoraxml
