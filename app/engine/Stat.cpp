#include "Stat.h"

#include "Archive.h"
#include "LocalTime.h"
#include "Notifier.h"

namespace {
// Appends the field up to the next "|" (stepped over) or the end of the line.
void TakeField(std::string_view line, size_t& pos, std::string& field) {
    size_t bar = line.find('|', pos);
    size_t end = bar == std::string_view::npos ? line.size() : bar;
    field.assign(line.data() + pos, end - pos);
    for (char& c : field)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    pos = bar == std::string_view::npos ? end : bar + 1;
}
}  // namespace

BOOL CStat::ParseLogLine(std::string_view line, CLocalTimeConverter* times) {
    size_t bar = line.find('|');
    std::string_view date = line.substr(0, bar);
    time_t t;
    CLocalTimeConverter local;
    if (!(times ? times : &local)->Parse(date, t)) {
        AppMessageBox("Incorrect log file format", MB_OK);
        return FALSE;
    }
    m_time = t;
    size_t pos = bar == std::string_view::npos ? line.size() : bar + 1;
    TakeField(line, pos, m_strAddress);
    TakeField(line, pos, m_strPage);
    TakeField(line, pos, m_strReferrer);
    TakeField(line, pos, m_strAgent);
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

void CStat::Serialize(CArchive& ar) {
    if (ar.IsStoring())
        Store(ar);
    else
        Load(ar);
}

void CStat::Store(CArchive& ar) const {
    char text[CLocalTimeConverter::kTextLength + 1];
    if (!ar.Times().Format(m_time, text)) throw CArchiveException("A hit has a time that cannot be stored.");
    ar.WriteString(std::string_view(text, CLocalTimeConverter::kTextLength));
    ar.WriteString(m_strAddress);
    ar.WriteString(m_strPage);
    ar.WriteString(m_strReferrer);
    ar.WriteString(m_strAgent);
}

void CStat::Load(CArchive& ar) {
    std::string text;
    bool whole = ar.ReadString(text);
    time_t t;
    if (!whole || !ar.Times().Parse(text, t)) throw CArchiveException("A hit record is damaged.");
    m_time = t;
    // Each text must end with its line end: one cut by the end of the file means a truncated file.
    if (!ar.ReadString(m_strAddress) || !ar.ReadString(m_strPage) || !ar.ReadString(m_strReferrer) ||
        !ar.ReadString(m_strAgent))
        throw CArchiveException("The file ends inside a hit record.");
}
