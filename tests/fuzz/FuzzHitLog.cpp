// Hit-log parser on a file: any log yields hits whose fields the profile file can carry and whose
// times format and parse back to themselves.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzFolder.h"
#include "HitLogParser.h"
#include "LocalTime.h"

namespace {
const std::string& LogPath() {
    // The static local holds the path, so the folder is made on the first input and later inputs
    // reuse the same file.
    static const std::string path = FuzzFolder("hitlog") + "/trafalyx.log";
    return path;
}

bool Carriable(std::string_view field) {
    // The length 4 is given because the set holds a NUL: built from the literal alone, the view
    // would end after \r and miss both the NUL and the bar.
    return field.find_first_of(std::string_view("\n\r\0|", 4)) == std::string_view::npos;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string& path = LogPath();
    // O_TRUNC drops the previous input, so a short log is not followed by the tail of a longer
    // one.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) || close(fd) != 0) std::abort();
    CStatArray stats;
    BOOL modified = FALSE;
    // stats starts empty, so modified has to be set exactly when the parser added a hit.
    if (!ParseLogFile(path, stats, modified) || modified != !stats.empty()) std::abort();
    CLocalTimeConverter times;
    for (size_t i = 0; i < stats.size(); ++i) {
        char text[CLocalTimeConverter::kTextLength + 1];
        time_t back = 0;
        if (!times.Format(stats.Time(i), text) ||
            !times.Parse(std::string_view(text, CLocalTimeConverter::kTextLength), back) || back != stats.Time(i))
            std::abort();
        if (!Carriable(stats.Address(i)) || !Carriable(stats.Page(i)) || !Carriable(stats.Referrer(i)) ||
            !Carriable(stats.Agent(i)))
            std::abort();
    }
    return 0;
}
