#pragma once

namespace plat::widgets {

// Hands freed memory back to the system once the objects already queued for deletion
// (deleteLater) have gone: a marker queued behind them does it as it goes itself.
void releaseFreedMemoryLater();

}  // namespace plat::widgets
