#include "Stat.h"

#include "HitLogParser.h"
#include "LocalTime.h"
#include "Notifier.h"

BOOL CStat::ParseLogLine(std::string_view line, CLocalTimeConverter* times) {
    std::string copy(line);  // the parser blanks a CR or NUL where it lies
    CLocalTimeConverter local;
    CHitLineFields hit;
    if (ParseHitLine(copy.data(), copy.data() + copy.size(), times ? *times : local, hit) !=
        HitLineKind::kHit) {
        AppMessageBox("Incorrect log file format", MB_OK);
        return FALSE;
    }
    m_time = hit.time;
    m_strAddress.assign(hit.address);
    m_strPage.assign(hit.page);
    m_strReferrer.assign(hit.referrer);
    m_strAgent.assign(hit.agent);
    return TRUE;
}

BOOL CStat::SetTimeFromString(time_t& target, const char* text) {
    CLocalTimeConverter local;
    return local.Parse(text ? text : "", target);
}

std::string CStat::FormatTime() const {
    CLocalTimeConverter local;
    return local.Format(m_time);
}
