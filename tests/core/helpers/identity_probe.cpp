// Reports what core reads about the running program: the OS check and the
// identity texts of its version resource, one "name=value" line each.
#include <cstdio>
#include <string>

#include "Platform.h"

int main() {
    int before = Platform::GetPlatformOS();
    bool supported = Platform::SystemCheck();
    std::printf("os_before=%d\n", before);
    std::printf("os=%d\n", Platform::GetPlatformOS());
    std::printf("supported=%d\n", supported ? 1 : 0);
    std::printf("prefix=[%s]\n", Platform::GetAppFilePrefix());
    std::printf("version=[%s]\n", Platform::GetAppVersion());
    std::printf("title=[%s]\n", Platform::GetAppTitle());
    std::printf("file=[%s]\n", Platform::CreateAppFilename("save/", ".dat"));
    std::string longHead(300, 'h');
    std::printf("long_file=[%s]\n", Platform::CreateAppFilename(longHead.c_str(), ".dat"));
    return 0;
}
