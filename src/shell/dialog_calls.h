#pragma once
// The page's own dialog functions (open and save) travel over the command socket as calls with the
// reserved names "dialog:open" and "dialog:save"; the colon keeps them apart from every command name.
// The shell answers them itself from its native dialogs: the chosen path (a list of paths for a
// multiple choice), or null when the user cancels.
//
//   dialog:open {title?, multiple?, directory?, filters?: [{name, extensions: ["swc"]}]}
//   dialog:save {title?, defaultPath?, filters?}
#include <memory>

#include "desktop/channel.h"

namespace selvane::shell {

// `inner` with the two dialog calls answered from `dialogs`. A dialog runs on a thread of its own, so
// the socket's thread never waits for the user.
desktop::CommandHandler with_dialog_calls(desktop::CommandHandler inner, std::shared_ptr<desktop::Dialogs> dialogs);

}  // namespace selvane::shell
