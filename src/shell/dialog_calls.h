#pragma once
// The page's own dialog functions (open and save) travel over the command socket as calls with the
// reserved names "dialog:open" and "dialog:save"; the colon keeps them apart from every command name.
// The shell answers them itself from its native dialogs: the chosen path (a list of paths for a
// multiple choice), or null when the user cancels.
//
//   dialog:open {title?, multiple?, directory?, filters?: [{name, extensions: ["swc"]}]}
//   dialog:save {title?, defaultPath?, filters?}
//
// The options follow the commands' argument rules: no key twice, no NUL in a text, and bounds (a
// title or filter name of at most 1,024 bytes, a path of at most 4,096, an extension of at most 255,
// at most 32 filters and 256 extensions in all). Options that break them are refused with "Invalid
// dialog options: " and the reason, before any dialog is shown.
#include <cstddef>
#include <memory>

#include "desktop/channel.h"

namespace selvane::shell {

// Dialog calls waiting for their dialog at once; a further call is refused until one is answered.
inline constexpr std::size_t kMaxOpenDialogCalls = 4;

// `inner` with the two dialog calls answered from `dialogs`. A dialog runs on a thread of its own, so
// the socket's thread never waits for the user.
desktop::CommandHandler with_dialog_calls(desktop::CommandHandler inner,
                                          std::shared_ptr<desktop::Dialogs> dialogs);

}  // namespace selvane::shell
