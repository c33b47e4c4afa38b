#pragma once

#include <QString>

namespace plat::widgets {

enum class MessageIcon { None, Information, Warning };

// A system message box with one OK button and its text as plain text; blocks until OK is pressed.
// topMost keeps it above every other window, full-screen ones included.
//
// When the environment variable DOVREL_MESSAGE_LOG names a file, the box is not shown: its icon,
// caption and text are appended to that file as one line "icon|caption|text" and OK counts as
// pressed. Tests of whole processes use this.
void showMessage(const QString& text, const QString& caption, MessageIcon icon, bool topMost);

}  // namespace plat::widgets
