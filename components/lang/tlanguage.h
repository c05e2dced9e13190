// TLanguage: translates the visible texts of a window into the language chosen in the core.
// Made on a window, it walks the window and every object the window holds and replaces each
// caption and hint longer than one character by the core's translation (ML). A program calls
// TranslateComponent for a window made later (a dialog).
//
// Captions are the Qt properties that show a caption: "text" of buttons, labels and actions,
// "title" of group boxes and menus, "windowTitle" of windows, and any property named "caption";
// hints are "toolTip" and any property named "hint". Other texts (item lists, column titles,
// the contents of edit fields) are left alone. A window is translated once per object name
// (the "done" list); its objects are translated with it and are not entered into the list.
#pragma once

#include <QMetaProperty>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

namespace vgui {

class TLanguage : public QObject {
  Q_OBJECT

 public:
  // Translates `owner` at once (TranslateComponent).
  explicit TLanguage(QObject* owner);

  // Stored with the window; the translation reads neither.
  QString LanguageFile;
  QStringList Properties;

  // The separator of list values written into a list property; an empty or all-blank one is
  // stored as ",".
  QString Separator() const { return separator_; }
  void SetSeparator(const QString& separator);

  // Translates `component` and every object it holds, once per component name; nullptr and a
  // name already done are ignored. An object without a name is never entered as done.
  void TranslateComponent(QObject* component);
  // Translates the caption and hint properties of one object.
  void TranslateProperties(QObject* component);
  // The text of a string property; "" when there is no such property.
  QString GetPropertyText(QObject* component, const char* propertyName) const;
  // Writes a property from text by its kind: texts directly, integers as the text's number,
  // lists through SetStringsProperty. A property that does not exist is ignored.
  void SetPropertyText(QObject* component, const char* propertyName, const QString& text);
  // Splits `text` at every Separator, trims the pieces, drops a last empty piece and assigns the
  // pieces to the list property.
  void SetStringsProperty(QObject* component, const QMetaProperty& property, const QString& text);
  static bool IsStringProperty(const QMetaProperty& property);
  static bool IsIntegerProperty(const QMetaProperty& property);

  // The names of the components translated so far.
  const QSet<QString>& Done() const { return done_; }

 private:
  QString separator_;
  QSet<QString> done_;
};

}  // namespace vgui
