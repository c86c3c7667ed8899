#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QdxTypes.h"
#include "ServerReply.h"

class IProgress;

// Everything needed to log on to an FTP server, directly or through one of the firewall sequences.
struct FtpLogonInfo {
    std::string strHost;
    int nPort = 21;
    std::string strUser;
    std::string strPassword;
    std::string strAccount;
    std::string strFirewallHost;
    std::string strFirewallUser;
    std::string strFirewallPassword;
    int nFirewallPort = 21;
    int nFirewallType = 0;  // FirewallType: the logon sequence, 0..8
    BOOL bPassive = FALSE;
};

// The program's FTP client: one object serves one logon (log on, a few commands and transfers, log off).
// IPv4 only, as PASV and PORT require. Every wait polls in short slices that pump the progress dialog
// and ends with "Network error" once the peer has been idle for the idle time-out.
// Operations return FALSE on failure and leave the reason in m_strReply; LastExchange() and AnswerTo()
// say it with the command it answered, for the line under a failure's message.
class CFtpSession {
public:
    CFtpSession();
    // Closes the connections without QUIT.
    ~CFtpSession();
    CFtpSession(const CFtpSession&) = delete;
    CFtpSession& operator=(const CFtpSession&) = delete;

    // Progress whose Pump() runs while waiting (nullptr: the main window's progress). Not owned.
    void SetProgress(IProgress* progress) { m_pProgress = progress; }
    // Longest silence of the peer before an operation fails, in milliseconds.
    void SetIdleTimeout(int milliseconds) { m_nIdleTimeoutMs = milliseconds; }

    BOOL LogOnToServer(FtpLogonInfo info);
    // Sends QUIT without waiting for the answer and closes the control connection.
    void LogOffServer();
    // Writes the command (unless empty) and reads one reply; TRUE when it is 2xx.
    BOOL SendCommand(const std::string& command);
    BOOL WriteLine(const std::string& line);
    BOOL ReadReply();
    BOOL ReadLine();
    BOOL OpenControlChannel(const std::string& host, int port);
    void CloseControlChannel();

    // RETR (download) or STOR (upload) in binary (TYPE I) or ASCII (TYPE A). An ASCII download is
    // written with local (LF) line ends; an ASCII upload sends the file as it is, so LF files arrive
    // unchanged on Unix servers whether or not they convert. With append, a download is added to the
    // end of the local file. A data connection that breaks (reset, receive error) is a failure ("Network
    // error") whatever the server says; one closed early in order and answered 2xx looks whole here:
    // callers compare m_nReceived with the size the server tells.
    // A download with restartAt > 0 starts there (REST; the server must answer 350).
    BOOL TransferFile(const std::string& remoteName, const std::string& localPath, BOOL download, BOOL binary,
                      BOOL append = FALSE, uint64_t restartAt = 0);
    BOOL DeleteRemoteFile(const std::string& name);
    // SIZE in binary type (the bytes as stored); FALSE with the server's reply when it gives none.
    BOOL GetRemoteSize(const std::string& name, uint64_t& size);
    // RNFR + RNTO.
    BOOL RenameRemoteFile(const std::string& from, const std::string& to);
    BOOL ChangeDir(const char* folder);
    BOOL GetCurrentDir(std::string& folder, BOOL addTrailingSeparator);
    BOOL List(const char* argument);

    // The last command sent (a password or account shown without its argument: "PASS") and the reply or
    // failure after it: "RETR /cgi-bin/trafalyx.log: 550 Failed to open file."; before any command, the
    // connection's failure with the system's reason.
    std::string LastExchange() const;
    // The last exchange of the command verb ("LIST", "DELE") on this connection, as LastExchange gives
    // it; "" when none was sent.
    std::string AnswerTo(const std::string& verb) const;
    // A failed logon's reason: the host and LastExchange.
    std::string LogonFailure() const;
    // The local file and the system's error when the last transfer failed on that file, else "".
    const std::string& LocalFileError() const { return m_strLocalError; }

    int GetEntryCount() const { return static_cast<int>(m_Entries.size()); }
    std::string GetEntryField(int entry, int field) const;
    std::string GetEntryName(int entry) const { return GetEntryField(entry, 0); }
    BOOL IsDirectoryEntry(int entry) const;
    BOOL IsDotsEntry(int entry) const;

    // Parses a raw listing into m_Entries (what List does with the received text).
    void ParseListing(const std::string& raw);
    // PASV reply parse: data host (dotted) and port; FALSE when the parentheses are missing.
    static BOOL ParsePasvReply(const std::string& reply, std::string& host, int& port);

    // The reply code that answered the last command, 0 while it has none (not sent, connection lost).
    int ReplyCode() const { return m_reply.Code(); }
    // First digit of the last reply line read (2 completion, 3 intermediate, ...).
    int ReplyClass() const { return m_reply.Class(); }
    // The last command line sent, a password or account without its value.
    const std::string& LastCommand() const { return m_strCommand; }

    std::string m_strReply;    // last reply line, or the reason of the last failure
    std::string m_strListing;  // raw text of the last listing
    uint64_t m_nReceived = 0;  // bytes the last download received on its data connection
    BOOL m_bPassive = FALSE;
    std::string m_strDataHost;  // address of the last passive data connection
    std::vector<std::string> m_Entries;

private:
    class CSocket;
    enum class Wait { Ok, TimedOut, Failed };

    Wait WaitFor(int fd, short events);
    void PumpIfDue();
    BOOL Refuse(const std::string& value, const char* what);
    BOOL OpenDataChannel(std::unique_ptr<CSocket>& data, std::unique_ptr<CSocket>& listen, int& port);
    BOOL ConnectDataChannel(std::unique_ptr<CSocket>& data, int port);
    BOOL AcceptDataChannel(std::unique_ptr<CSocket>& data, std::unique_ptr<CSocket>& listen);
    BOOL OpenListDataChannel(int& port);
    BOOL ReadListData();
    void CloseDataSocket();
    BOOL FillBuffer();
    BOOL ReadData(CSocket& data, char* buffer, size_t size, size_t& received);
    BOOL SendAll(int fd, const char* data, size_t size);

    void NoteAnswer();

    CServerReply m_reply;  // the reply state: class and code of the last line read
    IProgress* m_pProgress = nullptr;
    int m_nIdleTimeoutMs = 60000;
    std::chrono::steady_clock::time_point m_lastPump;
    std::unique_ptr<CSocket> m_pControlSocket;
    std::unique_ptr<CSocket> m_pDataSocket;
    std::unique_ptr<CSocket> m_pListenSocket;
    // Buffered reader of the control connection.
    std::vector<char> m_InBuffer;
    size_t m_nInPos = 0;
    size_t m_nInEnd = 0;
    bool m_bInEof = false;
    // What LastExchange and AnswerTo tell.
    std::string m_strHost;
    std::string m_strCommand;     // as shown: masked
    std::string m_strLocalError;  // the local file's failure in the last transfer
    std::string m_strConnectError;
    std::vector<std::pair<std::string, std::string>> m_Answers;  // verb, exchange
};
