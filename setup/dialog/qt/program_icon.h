// The setup program's icon, drawn at the sizes a window manager asks for.
#pragma once

#include <QIcon>

namespace setup {

// A camera lens in a blue rounded square with a small gear mark. Needs a QGuiApplication.
QIcon MakeProgramIcon();

}  // namespace setup
