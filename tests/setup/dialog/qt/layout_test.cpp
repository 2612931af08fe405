// The Qt dialog built from the one description of template 102: every control's widget, caption,
// place (dialog units turned into pixels from the dialog font), styles, start state and tab
// order, read back from the widgets and compared with setup/dialog/dialog_template.h.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <memory>
#include <vector>

#include "setup/dialog/dialog_template.h"
#include "setup/dialog/qt/dialog_units.h"
#include "setup/dialog/qt/lorimet_dlg.h"
#include "tests/common/qt_environment.h"

using setup::CLorimetDlg;
using setup::ControlKind;
using setup::DialogBaseUnits;

namespace {

TEST(DialogUnits, ConvertLikeTheTemplateLayout) {
  // Rounded multiply-divide, half away from zero.
  EXPECT_EQ(setup::MulDiv(206, 6, 4), 309);
  EXPECT_EQ(setup::MulDiv(262, 13, 8), 426);  // 425.75
  EXPECT_EQ(setup::MulDiv(3, 1, 2), 2);       // 1.5
  EXPECT_EQ(setup::MulDiv(-3, 1, 2), -2);
  EXPECT_EQ(setup::MulDiv(5, 7, 0), -1);

  // The classic 8-point dialog font has base units 6 x 13.
  const DialogBaseUnits classic{6, 13};
  EXPECT_EQ(classic.ToPixels(QSize(206, 262)), QSize(309, 426));
  EXPECT_EQ(classic.ToPixels(QRect(78, 62, 50, 16)), QRect(117, 101, 75, 26));

  // Base units follow the font: a bigger font gives a bigger dialog.
  QFont small;
  small.setPointSize(8);
  QFont big = small;
  big.setPointSize(16);
  const DialogBaseUnits a = DialogBaseUnits::FromFont(small);
  const DialogBaseUnits b = DialogBaseUnits::FromFont(big);
  EXPECT_GT(a.x, 0);
  EXPECT_EQ(a.y, QFontMetrics(small).height());
  EXPECT_GT(b.x, a.x);
  EXPECT_GT(b.y, a.y);
}

const char* WidgetClass(ControlKind kind) {
  switch (kind) {
    case ControlKind::PushButton: return "QPushButton";
    case ControlKind::Edit: return "QLineEdit";
    case ControlKind::GroupBox: return "QGroupBox";
    case ControlKind::Label: return "QLabel";
  }
  return "";
}

QString Caption(QWidget* w) {
  if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  return QStringLiteral("<no text>");
}

TEST(DialogTemplate, BuiltFromTheDescription) {
  dialog_test::App();
  CLorimetDlg dlg{setup::ChannelSettings{}};
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  const setup::DialogTemplate& t = setup::LorimetTemplate();

  EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8(t.title));
  // The template's "MS Sans Serif" is not installed here, so the dialog shows the bundled
  // NanumGothic (fonts-nanum) at 10 points. Its base units and the dialog's size, worked out by
  // hand from the font file's own metrics (NanumGothic.ttf: em square 1000 units; hhea ascender
  // 920, descender 230; hmtx advances of A-Z add up to 16923 units, of a-z to 13512):
  //   pixel size: 10 pt at the offscreen screen's 96 dpi is 13.33 px, taken as 13 px;
  //   y: ascent 920 * 13 / 1000 = 11.96 -> 12 px, descent 230 * 13 / 1000 = 2.99 -> 3 px: 15;
  //   x: the 52 letters are 30435 * 13 / 1000 = 395.7 px wide (395 once each advance is on
  //      the font engine's grid); 395 / 26 = 15, (15 + 1) / 2 = 8 (every width from 390 to
  //      441 px gives 8);
  //   dialog: 206 * 8 / 4 = 412 px wide, 262 * 15 / 8 = 491.25 -> 491 px high.
  const QFontInfo font(dlg.font());
  ASSERT_EQ(font.family(), QStringLiteral("NanumGothic")) << "the sizes below are those of the bundled font";
  ASSERT_EQ(font.pixelSize(), 13);
  EXPECT_TRUE(dlg.font().families().contains(QString::fromUtf8(t.fontFace))) << "the template's font is asked for";
  const DialogBaseUnits units{8, 15};
  const DialogBaseUnits measured = DialogBaseUnits::FromFont(dlg.font());
  EXPECT_EQ(measured.x, units.x);
  EXPECT_EQ(measured.y, units.y);
  EXPECT_EQ(dlg.size(), QSize(412, 491));
  EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize()) << "the dialog has a fixed size";
  EXPECT_FALSE(dlg.windowIcon().isNull());

  // Every control, in the template's order, which is also the order the widgets were made in.
  const QList<QWidget*> widgets = dlg.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_EQ(static_cast<std::size_t>(widgets.size()), t.controls.size());
  std::vector<int> tabOrder;
  for (std::size_t i = 0; i < t.controls.size(); ++i) {
    const setup::TemplateControl& c = t.controls[i];
    SCOPED_TRACE("control " + std::to_string(i) + " (id " + std::to_string(c.id) + ", \"" + c.caption + "\")");
    QWidget* w = nullptr;
    for (QWidget* candidate : widgets)
      if (candidate->property("controlId").toInt() == c.id &&
          Caption(candidate) == QString::fromUtf8(c.startText ? c.startText : c.caption) &&
          candidate->geometry() == units.ToPixels(QRect(c.place.x, c.place.y, c.place.width, c.place.height)))
        w = candidate;
    ASSERT_NE(w, nullptr) << "no widget with the id, text and place in pixels";
    if (c.id != setup::kNoControlId) {
      EXPECT_EQ(dlg.GetDlgItem(c.id), w);
      if (w->focusPolicy() != Qt::NoFocus) tabOrder.push_back(c.id);
    }
    EXPECT_STREQ(w->metaObject()->className(), WidgetClass(c.kind));
    EXPECT_EQ(w->isEnabled(), c.enabled);
    EXPECT_EQ(w->isVisible(), c.shown) << "after the dialog opened";
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      EXPECT_EQ(edit->hasFrame(), (c.styles & setup::kBordered) != 0);
      EXPECT_EQ(edit->alignment() & Qt::AlignHorizontal_Mask,
                (c.styles & setup::kTextCentred) ? Qt::AlignHCenter : Qt::AlignLeft);
      EXPECT_EQ(edit->text(), QString::fromUtf8(c.startText ? c.startText : ""));
    }
    if (auto* label = qobject_cast<QLabel*>(w)) {
      EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask,
                (c.styles & setup::kTextCentred) ? Qt::AlignHCenter : Qt::AlignLeft);
      EXPECT_EQ(label->alignment() & Qt::AlignVertical_Mask,
                (c.styles & setup::kTextCentredVertically) ? Qt::AlignVCenter : Qt::AlignTop);
      EXPECT_EQ(label->frameShadow() == QFrame::Sunken, (c.styles & setup::kSunkenEdge) != 0);
    }
    if (auto* group = qobject_cast<QGroupBox*>(w)) {
      EXPECT_TRUE(group->testAttribute(Qt::WA_TransparentForMouseEvents)) << "a group box takes no clicks";
    }
  }

  // Tab order: the template's rows, from Close to the hidden OK button.
  std::vector<int> chain;
  QWidget* first = dlg.GetDlgItem(setup::IDC_CANCEL);
  QWidget* w = first;
  do {
    const QVariant id = w->property("controlId");
    if (id.isValid() && w->focusPolicy() != Qt::NoFocus) chain.push_back(id.toInt());
    w = w->nextInFocusChain();
  } while (w != first && chain.size() < 50);
  EXPECT_EQ(chain, tabOrder);
}

}  // namespace
