#include "platform/desktop/file_system_events.hpp"

#include <algorithm>
#include <array>

#include <linux/magic.h>
#include <sys/vfs.h>

namespace vesk::platform::desktop {

bool reports_change_events(const std::filesystem::path& folder) {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0)
        return true;
    // Not all of these are in every kernel's linux/magic.h, so they are spelled out.
    constexpr std::array<unsigned long, 12> remote{
        0x6969UL,      // nfs
        0x517BUL,      // smb
        0xFF534D42UL,  // cifs
        0xFE534D42UL,  // smb2
        0x65735546UL,  // fuse (sshfs, rclone, gvfs, ...)
        0x01021997UL,  // 9p
        0x73757245UL,  // coda
        0x5346414FUL,  // afs
        0x6B414653UL,  // kafs
        0x00C36400UL,  // ceph
        0x564CUL,      // ncp
        0x19830326UL,  // fhgfs / beegfs
    };
    const auto kind = static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFUL;
    return std::find(remote.begin(), remote.end(), kind) == remote.end();
}

}  // namespace vesk::platform::desktop
