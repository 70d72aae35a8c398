#pragma once

class QWidget;

namespace tambrel::widgets {

// The three promises of the cloud backup (encrypted backup, restore on any device,
// zero-knowledge), each an icon, a bold title and a line; the compact form is smaller. Shown by
// the sync status sheet and the online account page.
[[nodiscard]] QWidget* newCloudBackupCard(bool compact, QWidget* parent = nullptr);

}  // namespace tambrel::widgets
