/*
 * Converts one hit between its fields, its log line and its archive record. A log line goes
 * through ParseHitLine and reaches the fields only once it is accepted. The archive record is
 * written as one block and read back by running the record parser over a growing buffer until it
 * reports a whole record.
 */
#include "Stat.h"

#include <string>

#include "Archive.h"
#include "HitLogParser.h"
#include "HitRecord.h"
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

void CStat::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        // The order must match the indexes used on loading: address 0, page 1, referrer 2, agent
        // 3.
        const std::string_view texts[4] = {m_strAddress, m_strPage, m_strReferrer, m_strAgent};
        std::string bytes(HitRecordSize(texts), '\0');
        const char* end = PutHitRecord(bytes.data(), m_time, texts, ar.Times(), true);
        ar.WriteBlock(bytes.data(), static_cast<size_t>(end - bytes.data()));
        return;
    }
    // The archive's bytes until the record is whole; what follows it goes back.
    std::string bytes;
    bool last = false;
    for (;;) {
        // Appending may move the buffer, so each pass makes a new parser and starts again at the
        // first byte instead of keeping pointers from the pass before.
        CHitRecordParser parser{ar.Times(), bytes.data() + bytes.size(), last};
        const char* p = bytes.data();
        const char* error = nullptr;
        const HitRecordStep step = parser.Record(p, &error);
        if (step == HitRecordStep::kFail) throw CArchiveException(error);
        if (step == HitRecordStep::kDone) {
            m_time = parser.time;
            m_strAddress.assign(parser.texts[0]);
            m_strPage.assign(parser.texts[1]);
            m_strReferrer.assign(parser.texts[2]);
            m_strAgent.assign(parser.texts[3]);
            // If 4096 bytes were read and the record took 100, the other 3996 go back for the next
            // reader.
            ar.Unread(std::string_view(p, static_cast<size_t>(bytes.data() + bytes.size() - p)));
            return;
        }
        char chunk[4096];
        const size_t got = ar.ReadRaw(chunk, sizeof chunk);
        last = got == 0;
        bytes.append(chunk, got);
    }
}
