/*
 * Exercises the FTPS client against two servers: FtpsServer for logins, transfers and certificate
 * checks, and FakeFtps for TLS versions and replies that have to be scripted. Two ways of failing
 * run through the tests: ImplicitFTP_TLS::connect returns an empty string and keeps its error for
 * last_connect_error, while later commands throw an FtpError whose kind is checked. Several tests
 * also look at what left the client, through its trace or the server's own record, because
 * refusing a command is not enough if part of it was already sent.
 */
#include <openssl/ssl.h>

#include <sstream>

#include "common.h"
#include "fake_ftps.h"
#include "ftp/ftp_client.h"

using namespace crv::ftp;
using namespace crv::test;

namespace {

std::string ca(const std::string& name)
{
    return std::string(CRV_TEST_CA_DIR) + "/" + name;
}

// A client together with the lines it reports to its trace. The callback captures this object, so
// a Traced must stay where it was built and not be copied or moved.
struct Traced {
    ImplicitFTP_TLS ftp;
    std::vector<std::string> sent;
    Traced()
    {
        ftp.set_trace([this](const std::string& l) { sent.push_back(l); });
    }
    bool sent_prefix(const std::string& p) const
    {
        for (const auto& l : sent)
            if (l.rfind(p, 0) == 0)
                return true;
        return false;
    }
};

}  // namespace

// Login, folder commands and transfers against the real server, on both address families.
TEST(Client, RoundTripOverBothFamilies)
{
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        FtpsServer server(ipv6);
        ASSERT_TRUE(server.start());
        server.make_folder("pub");
        Traced t;
        // rfind with position 0 is a "starts with" test: it gives 0 only if the text begins with
        // 220.
        EXPECT_EQ(t.ftp.connect(server.host(), server.port()).rfind("220", 0), 0u);
        EXPECT_EQ(t.ftp.af(), ipv6 ? AddressFamily::IPv6 : AddressFamily::IPv4);
        EXPECT_EQ(t.ftp.login(server.user(), server.password()).substr(0, 3), "230");
        EXPECT_EQ(t.ftp.pwd(), "/");
        t.ftp.cwd("pub");
        // mkd is expected to return the full path of the new folder, not the relative name it was
        // given.
        EXPECT_EQ(t.ftp.mkd("dir with space"), "/pub/dir with space");
        t.ftp.cwd("dir with space");
        t.ftp.cwd("..");
        EXPECT_EQ(t.ftp.pwd(), "/pub");

        // Chosen so the last block is short: 20000 = 8192 + 8192 + 3616, which the block callback
        // must report in that order.
        std::string content(20000, 'x');
        std::istringstream in(content);
        std::vector<std::size_t> blocks;
        t.ftp.storbinary("STOR f.bin", in, [&](const char*, std::size_t n) { blocks.push_back(n); });
        EXPECT_EQ(blocks, (std::vector<std::size_t>{8192, 8192, 3616}));
        EXPECT_EQ(server.read_file("pub/f.bin"), content);
        EXPECT_EQ(t.ftp.size("f.bin"), std::optional<std::int64_t>(20000));

        std::string back;
        t.ftp.retrbinary("RETR f.bin", [&](const char* d, std::size_t n) { back.append(d, n); });
        EXPECT_EQ(back, content);
        std::vector<std::string> lines;
        t.ftp.retrlines("LIST /pub", [&](const std::string& l) { lines.push_back(l); });
        bool seen = false;
        // The layout of a listing line is up to the server, so only the file name is looked for.
        for (const auto& l : lines)
            seen = seen || l.find("f.bin") != std::string::npos;
        EXPECT_TRUE(seen);

        // A multi-line reply is read up to the line that repeats its code.
        std::string feat = t.ftp.sendcmd("FEAT");
        // The first line carries the code with a dash and the last one the code with a space; the
        // client joins the lines with "\n".
        EXPECT_EQ(feat.substr(0, 4), "211-");
        EXPECT_NE(feat.find("\n211 "), std::string::npos);

        t.ftp.delete_("f.bin");
        t.ftp.cwd("/pub");
        t.ftp.rmd("dir with space");
        EXPECT_FALSE(server.exists("pub/dir with space"));
        EXPECT_THROW(t.ftp.delete_("missing"), FtpError);
        // Each family must use its own command and not the other's: a PASV reply has room for an
        // IPv4 address only.
        EXPECT_EQ(t.sent_prefix("PASV"), !ipv6);
        EXPECT_EQ(t.sent_prefix("EPSV"), ipv6);
        // These two commands switch the data connections to TLS; without them the server would
        // expect clear data.
        EXPECT_TRUE(t.sent_prefix("PBSZ 0") && t.sent_prefix("PROT P"));
        // The trace may be written to a log, so the password must not be in it, not even in the
        // login lines.
        for (const auto& l : t.sent)
            EXPECT_EQ(l.find(server.password()), std::string::npos);
        t.ftp.close();
        EXPECT_THROW(t.ftp.pwd(), FtpError);
    }
}

TEST(Client, WrongPasswordIsACredentialRefusal)
{
    FtpsServer server;
    ASSERT_TRUE(server.start());
    ImplicitFTP_TLS ftp;
    ftp.connect(server.host(), server.port());
    // Caught by hand and not with EXPECT_THROW, because the kind and the code are what sets a
    // refused password apart from a broken connection.
    try {
        ftp.login(server.user(), "not-the-password");
        FAIL() << "login accepted";
    } catch (const FtpError& e) {
        EXPECT_EQ(e.kind(), FtpErrorKind::Reply);
        EXPECT_EQ(e.code(), 530);
    }
}

// A certificate for another name or from an unknown authority: no command ever leaves.
TEST(Client, UntrustedServersGetNothing)
{
    for (const char* cert : {"wrongname", "rogue"}) {
        SCOPED_TRACE(cert);
        FtpsServer server(false, cert);
        ASSERT_TRUE(server.start());
        ImplicitFTP_TLS ftp;
        // A failed check does not throw here: the welcome is empty and the reason is kept for the
        // next lines to read.
        EXPECT_EQ(ftp.connect(server.host(), server.port()), "");
        ASSERT_TRUE(ftp.last_connect_error());
        EXPECT_EQ(ftp.last_connect_error()->kind(), FtpErrorKind::Tls);
        EXPECT_FALSE(ftp.is_connected());
        // Login after the failed connect must report NotConnected, which shows that it did not
        // open a connection by itself.
        try {
            ftp.login(server.user(), server.password());
            FAIL();
        } catch (const FtpError& e) {
            EXPECT_EQ(e.kind(), FtpErrorKind::NotConnected);
        }
        // The server's own log confirms it from the other side: no command was received.
        EXPECT_EQ(server.log().find("FTP command"), std::string::npos);
    }
}

TEST(Client, OtherTlsVersionsAreRefused)
{
    for (int version : {TLS1_3_VERSION, TLS1_1_VERSION}) {
        // Minimum and maximum are the same, so the server offers exactly one version. The handler
        // would accept any login, so a client that got through would be noticed.
        FakeFtps fake(ca("server.pem"), ca("server.key"), version, version, "220 hi\r\n",
                      [](FakeFtps::Session& s, const std::string&) { s.send("230 ok\r\n"); });
        ImplicitFTP_TLS ftp;
        ftp.connect("127.0.0.1", fake.port());
        ASSERT_TRUE(ftp.last_connect_error());
        EXPECT_EQ(ftp.last_connect_error()->kind(), FtpErrorKind::Tls);
        EXPECT_THROW(ftp.login("u", "p"), FtpError);
        EXPECT_FALSE(fake.handshake_done());
        // A client falling back to clear text after the failed handshake would leave bytes here.
        EXPECT_EQ(fake.bytes_before_handshake(), 0u);
        EXPECT_TRUE(fake.commands().empty());
    }
}

TEST(Client, LineBreaksInArgumentsAreNeverSent)
{
    FtpsServer server;
    ASSERT_TRUE(server.start());
    Traced t;
    t.ftp.connect(server.host(), server.port());
    // True only for an Argument error. No exception, or an FtpError of another kind, gives false,
    // so a refusal by the server does not pass for one by the client.
    auto refused = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const FtpError& e) {
            return e.kind() == FtpErrorKind::Argument;
        }
        return false;
    };
    EXPECT_TRUE(refused([&] { t.ftp.login("anonymous\r\nDELE x", "p"); }));
    EXPECT_TRUE(refused([&] { t.ftp.login("anonymous", "p\nq"); }));
    // In the second call the user name is fine and only the password has a line break, yet not
    // even USER may have left: both are checked before the first command.
    EXPECT_TRUE(t.sent.empty());
    t.ftp.login(server.user(), server.password());
    // Drops the lines of the good login, so the check at the end sees only the refused commands.
    t.sent.clear();
    EXPECT_TRUE(refused([&] { t.ftp.cwd("a\rb"); }));
    EXPECT_TRUE(refused([&] { t.ftp.mkd("a\nRMD b"); }));
    EXPECT_TRUE(refused([&] {
        std::istringstream in("x");
        // The length is given because the text holds a zero byte: "STOR a", the zero and "b" make
        // 8 characters, and without it the string would end after "STOR a".
        t.ftp.storbinary(std::string("STOR a\0b", 8), in);
    }));
    EXPECT_TRUE(t.sent.empty());
    EXPECT_EQ(t.ftp.pwd(), "/");  // the connection is still in step
}

TEST(Client, ConnectKeepsStoredValuesAndNeverThrows)
{
    ImplicitFTP_TLS ftp;
    // An empty host and port 0 mean "keep what is stored", so the defaults of 21 and 60 must still
    // be there afterwards.
    EXPECT_EQ(ftp.connect("", 0), "");
    EXPECT_EQ(ftp.port(), 21);
    EXPECT_EQ(ftp.timeout(), 60);
    EXPECT_THROW(ftp.login("u", "p"), FtpError);
    ImplicitFTP_TLS short_wait("", "", "", "", 7);
    // A negative port is ignored in the same way, while the timeout from the constructor is kept.
    // Whether the connection succeeds does not matter here.
    short_wait.connect("127.0.0.1", -5);
    EXPECT_EQ(short_wait.port(), 21);
    EXPECT_EQ(short_wait.timeout(), 7);
    // The variant's connect throws what the plain client's keeps.
    FTPTLS variant;
    EXPECT_THROW(variant.connect("", 1), FtpError);
    EXPECT_THROW(parse_port("ftps"), FtpError);
    EXPECT_THROW(parse_port("21x"), FtpError);
    // Spaces around the number are accepted, but the rest must be digits to the end, which is why
    // "21x" is refused above.
    EXPECT_EQ(parse_port(" 990 "), 990);
}

// Replies a real server does not give: a foreign passive address, an error welcome, a huge line.
TEST(Client, ScriptedReplies)
{
    std::string payload = "-rw-r--r-- 1 u g 3 Jan 1 00:00 a.txt\r\n";
    // The handler needs the server's address, which exists only once the server is built. It is
    // filled in before the client connects, and the handler reads it only on PASV.
    FakeFtps* self = nullptr;
    FakeFtps fake(ca("server.pem"), ca("server.key"), TLS1_2_VERSION, TLS1_2_VERSION, "220-hello\r\n220 there\r\n",
                  [&](FakeFtps::Session& s, const std::string& cmd) {
                      if (cmd == "PASV") {
                          int p = self->open_data();
                          s.send("227 Entering Passive Mode (10,9,9,9," + std::to_string(p / 256) + "," +
                                 std::to_string(p % 256) + ")\r\n");
                      } else if (cmd.rfind("LIST", 0) == 0) {
                          s.send("150 here\r\n");
                          s.serve_data(payload);
                          s.send("226 done\r\n");
                      } else if (cmd == "SILENT") {
                          // no answer at all
                      } else if (cmd == "HUGE") {
                          // Longer than the client takes for one line. The 8000-digit lines in
                          // HostileRepliesAreBounded are still accepted, so the limit lies between
                          // the two.
                          s.send("200 " + std::string(9000, 'a') + "\r\n");
                      } else {
                          s.send("200 ok\r\n");
                      }
                  });
    self = &fake;
    // The last argument is the timeout in seconds, kept short because SILENT has to run into it.
    ImplicitFTP_TLS ftp("", "", "", "", 2);
    ftp.set_ca_file(ca("ca.pem"));
    // Both lines of the welcome are returned, joined by "\n" and without the final line break.
    EXPECT_EQ(ftp.connect("localhost", fake.port()), "220-hello\n220 there");
    ftp.login("u", "p");
    std::vector<std::string> lines;
    // The address in 227 is ignored: the data connection goes to the control peer.
    ftp.retrlines("LIST /", [&](const std::string& l) { lines.push_back(l); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "-rw-r--r-- 1 u g 3 Jan 1 00:00 a.txt");
    try {
        ftp.sendcmd("SILENT");
        FAIL();
    } catch (const FtpError& e) {
        EXPECT_EQ(e.kind(), FtpErrorKind::Timeout);
    }
    // A late reply could be taken for the next command's: the connection is dropped.
    EXPECT_FALSE(ftp.is_connected());
    // The same object must be able to connect again after it dropped its connection.
    ftp.connect("localhost", fake.port());
    ftp.login("u", "p");

    try {
        ftp.sendcmd("HUGE");
        FAIL();
    } catch (const FtpError& e) {
        EXPECT_EQ(e.kind(), FtpErrorKind::Protocol);
    }
    EXPECT_FALSE(ftp.is_connected());

    // The handshake succeeds here, and it is the 421 welcome that makes the connect fail.
    FakeFtps busy(ca("server.pem"), ca("server.key"), TLS1_2_VERSION, TLS1_2_VERSION, "421 busy\r\n",
                  [](FakeFtps::Session&, const std::string&) {});
    ImplicitFTP_TLS second;
    EXPECT_EQ(second.connect("127.0.0.1", busy.port()), "");
    EXPECT_THROW(second.login("u", "p"), FtpError);
}

TEST(Client, VariantWritesItsLinesByLevel)
{
    FtpsServer server;
    ASSERT_TRUE(server.start());
    // Collects the lines the client writes through its virtual _log, so they can be counted.
    struct Logged : FTPTLS {
        std::vector<std::string> lines;
        void _log(const std::string& m) override { lines.push_back(m); }
    };
    for (int level : {0, 1, 2}) {
        Logged f;
        f.set_log_level(level);
        f.openSession(server.host(), server.port(), server.user(), server.password());
        f.closeSession();
        // A good session writes nothing at levels 0 and 1 and five lines at level 2.
        EXPECT_EQ(f.lines.size(), level < 2 ? 0u : 5u);
        Logged bad;
        bad.set_log_level(level);
        EXPECT_THROW(bad.openSession(server.host(), server.port(), server.user(), "wrong"), FtpError);
        // A failed login is reported from level 1 on: none, one and two lines for levels 0, 1 and
        // 2.
        EXPECT_EQ(bad.lines.size(), level == 0 ? 0u : (level == 1 ? 1u : 2u));
        for (const auto& l : f.lines)
            EXPECT_EQ(l.find(server.password()), std::string::npos);
    }
}

TEST(Client, PassiveRepliesAreReadFromTheirLastLine)
{
    // Far too large for an integer type, so the parser must give no port and neither wrap round
    // nor throw.
    const std::string long_digits(8000, '7');
    // Each line goes through both parsers, so a 227 line must give nothing as EPSV and a 229 line
    // nothing as PASV.
    struct Case {
        std::string line;
        std::optional<int> pasv, epsv;
    };
    // The last two numbers form the port: 4,1 is 4 * 256 + 1 = 1025 and 255,255 is 65535. "1,2,3
    // then" is too short a group and is passed over for the full one after it. A part above 255,
    // one of four digits or a group of five gives no port. For 229 the delimiter may be another
    // character, such as "!", but three must come before the number and one after it, and 0 and
    // 65536 are out of range.
    const Case cases[] = {
        {"227 Entering Passive Mode (127,0,0,1,4,1)", 1025, std::nullopt},
        {"227 =10,9,9,9,255,255", 65535, std::nullopt},
        {"227 1,2,3 then (127,0,0,1,0,21).", 21, std::nullopt},
        {"227 (127,0,0,1,256,1)", std::nullopt, std::nullopt},
        {"227 (127,0,0,1,0001,1)", std::nullopt, std::nullopt},
        {"227 (127,0,0,1," + long_digits + ",1)", std::nullopt, std::nullopt},
        {"227 " + long_digits + "," + long_digits, std::nullopt, std::nullopt},
        {"227 (127,0,0,1,4)", std::nullopt, std::nullopt},
        {"229 Entering Extended Passive Mode (|||6446|)", std::nullopt, 6446},
        {"229 (!!!21!)", std::nullopt, 21},
        {"229 (|||65536|)", std::nullopt, std::nullopt},
        {"229 (|||" + long_digits + "|)", std::nullopt, std::nullopt},
        {"229 (|||0|)", std::nullopt, std::nullopt},
        {"229 (||6446|)", std::nullopt, std::nullopt},
        {"229 (|||6446)", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Cut to 60 characters, so a failure message does not print thousands of digits.
        SCOPED_TRACE(c.line.substr(0, 60));
        EXPECT_EQ(parse_pasv_port(c.line), c.pasv);
        EXPECT_EQ(parse_epsv_port(c.line), c.epsv);
    }
}

// Hostile control replies: walls of digits before the passive reply's last line, and
// multi-line replies that never end.
TEST(Client, HostileRepliesAreBounded)
{
    std::string payload = "-rw-r--r-- 1 u g 3 Jan 1 00:00 a.txt\r\n";
    FakeFtps* self = nullptr;
    FakeFtps fake(ca("server.pem"), ca("server.key"), TLS1_2_VERSION, TLS1_2_VERSION, "220 hi\r\n",
                  [&](FakeFtps::Session& s, const std::string& cmd) {
                      if (cmd == "PASV") {
                          int p = self->open_data();
                          std::string wall;
                          // Seven lines of 8006 bytes, about 56 KB, must still be accepted, and
                          // the port must come from the line after them.
                          for (int i = 0; i < 7; ++i)
                              wall += "227-" + std::string(8000, '9') + "\r\n";
                          s.send(wall + "227 Entering Passive Mode (127,0,0,1," + std::to_string(p / 256) + "," +
                                 std::to_string(p % 256) + ")\r\n");
                      } else if (cmd.rfind("LIST", 0) == 0) {
                          s.send("150 here\r\n");
                          s.serve_data(payload);
                          s.send("226 done\r\n");
                      } else if (cmd == "MANYLINES") {
                          std::string reply;
                          // 5000 lines of 7 bytes are 35,000 bytes, less than the wall accepted
                          // above, so it is the number of lines that must be limited.
                          for (int i = 0; i < 5000; ++i)
                              reply += "211-x\r\n";
                          s.send(reply + "211 end\r\n");
                      } else if (cmd == "MANYBYTES") {
                          std::string reply;
                          // The opposite case: only 200 lines, but about 800 KB in total, so here
                          // the size has to stop it.
                          for (int i = 0; i < 200; ++i)
                              reply += "211-" + std::string(4000, 'b') + "\r\n";
                          s.send(reply + "211 end\r\n");
                      } else {
                          s.send("200 ok\r\n");
                      }
                  });
    self = &fake;
    ImplicitFTP_TLS ftp("", "", "", "", 5);
    ftp.connect("127.0.0.1", fake.port());
    ftp.login("u", "p");
    std::vector<std::string> lines;
    ftp.retrlines("LIST /", [&](const std::string& l) { lines.push_back(l); });
    // The listing arrives although the passive reply came behind the wall of digits.
    EXPECT_EQ(lines.size(), 1u);
    for (const char* cmd : {"MANYLINES", "MANYBYTES"}) {
        SCOPED_TRACE(cmd);
        // Each round starts on a new connection, since the Protocol error of the round before has
        // closed the old one. The fake serves one client at a time, so a connection left open
        // would keep this one waiting.
        ftp.connect("127.0.0.1", fake.port());
        ftp.login("u", "p");
        try {
            ftp.sendcmd(cmd);
            FAIL() << "the reply was taken";
        } catch (const FtpError& e) {
            EXPECT_EQ(e.kind(), FtpErrorKind::Protocol);
        }
        // The rest of the endless reply may still be on its way and would be read as the answer to
        // the next command, so the client must hang up.
        EXPECT_FALSE(ftp.is_connected());
    }
}
