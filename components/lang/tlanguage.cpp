// The translation of captions and hints through the core's ML (see tlanguage.h).
#include "components/lang/tlanguage.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMetaObject>
#include <QWidget>

#include "platform/core/volmora.h"

namespace vgui {
namespace {

// Whether the property shows a caption or a hint on this object.
bool IsCaptionOrHint(QObject* object, const QByteArray& name) {
  // "caption" and "hint" match in any letter case, while the Qt property names below must match
  // exactly.
  QByteArray upper = name.toUpper();
  if (upper == "CAPTION" || upper == "HINT" || name == "toolTip") return true;
  if (name == "text") {
    // The class is checked because an edit field also has a "text" property, and that holds its
    // content.
    return qobject_cast<QAbstractButton*>(object) || qobject_cast<QLabel*>(object) || qobject_cast<QAction*>(object);
  }
  if (name == "title") return qobject_cast<QGroupBox*>(object) || qobject_cast<QMenu*>(object);
  if (name == "windowTitle") {
    auto* widget = qobject_cast<QWidget*>(object);
    // Every widget has a windowTitle, but only a top-level one is translated here.
    return widget != nullptr && widget->isWindow();
  }
  return false;
}

}  // namespace

// The owner is also the QObject parent, so this object is destroyed with it. Objects added to the
// owner later are not covered by this pass.
TLanguage::TLanguage(QObject* owner) : QObject(owner) { TranslateComponent(owner); }

void TLanguage::SetSeparator(const QString& separator) {
  // Trimming serves only the blank test: "; " is stored with its space, while "  " becomes ",".
  separator_ = separator.trimmed().isEmpty() ? QStringLiteral(",") : separator;
}

void TLanguage::TranslateComponent(QObject* component) {
  if (component == nullptr) return;
  QString name = component->objectName();
  if (!name.isEmpty()) {
    // The key is the name, not the object: a second window with the same name is skipped. An
    // unnamed one is walked on every call.
    if (done_.contains(name)) return;
    done_.insert(name);
  }
  TranslateProperties(component);
  // findChildren descends through all levels, so no recursion is needed. The children's own names
  // are not checked against the done list.
  for (QObject* child : component->findChildren<QObject*>()) TranslateProperties(child);
}

void TLanguage::TranslateProperties(QObject* component) {
  const QMetaObject* meta = component->metaObject();
  // The count includes properties inherited from base classes; dynamic properties are not part of
  // it.
  for (int i = 0; i < meta->propertyCount(); ++i) {
    QMetaProperty property = meta->property(i);
    if (!IsStringProperty(property) || !IsCaptionOrHint(component, QByteArray(property.name()))) continue;
    QString text = GetPropertyText(component, property.name());
    if (text.size() <= 1) continue;
    // The named byte array keeps the pointer passed to ML valid during the call.
    QByteArray utf8 = text.toUtf8();
    SetPropertyText(component, property.name(), QString::fromUtf8(ML(utf8.constData())));
  }
}

QString TLanguage::GetPropertyText(QObject* component, const char* propertyName) const {
  int index = component->metaObject()->indexOfProperty(propertyName);
  if (index < 0) return {};
  QMetaProperty property = component->metaObject()->property(index);
  if (!IsStringProperty(property)) return {};
  return property.read(component).toString();
}

void TLanguage::SetPropertyText(QObject* component, const char* propertyName, const QString& text) {
  int index = component->metaObject()->indexOfProperty(propertyName);
  if (index < 0) return;
  QMetaProperty property = component->metaObject()->property(index);
  if (IsStringProperty(property)) {
    property.write(component, text);
  } else if (IsIntegerProperty(property)) {
    // Blanks around the number are accepted, and text that is not a number writes 0.
    property.write(component, text.trimmed().toInt());
  } else {
    SetStringsProperty(component, property, text);
  }
}

void TLanguage::SetStringsProperty(QObject* component, const QMetaProperty& property, const QString& text) {
  // Before a separator is set the text is one piece.
  QStringList parts = separator_.isEmpty() ? QStringList{text} : text.split(separator_);
  QStringList pieces;
  for (const QString& piece : parts) pieces << piece.trimmed();
  // Trimming comes first, so a blank tail counts as empty. With ",", "a, b, " gives "a" and "b";
  // "a,," loses only its last piece and gives "a" and ""; an empty text gives an empty list.
  if (!pieces.isEmpty() && pieces.last().isEmpty()) pieces.removeLast();
  property.write(component, pieces);
}

bool TLanguage::IsStringProperty(const QMetaProperty& property) {
  return property.metaType().id() == QMetaType::QString;
}

bool TLanguage::IsIntegerProperty(const QMetaProperty& property) {
  int id = property.metaType().id();
  return id == QMetaType::Int || id == QMetaType::UInt || id == QMetaType::LongLong;
}

}  // namespace vgui
