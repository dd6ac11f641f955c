#pragma once
// A signed-in wrapper with a local folder "mine" and the remote folder "Docs" of
// the stand-in, for two-way runs.
#include "sync_fixture.h"
#include "support/rclone_access.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "rclone/file_tree.h"

inline constexpr double BASE_TIME = 1714557600.0;

class TwoWayTest : public SyncTest {
protected:
    void SetUp() override
    {
        SyncTest::SetUp();
        ASSERT_TRUE(sign_in());
        local = tmp.filePath("mine");
        QDir().mkpath(local);
        QDir().mkpath(root + "/Docs");
        for (const char* v : {"CRV_SHIM_FAIL_LSJSON", "CRV_SHIM_FAIL_DELETE", "CRV_SHIM_NO_HASH", "CRV_SHIM_KILL_AT",
                              "CRV_SHIM_DISK_FULL_AT", "CRV_SHIM_LSJSON_DROP", "CRV_SHIM_MODTIME_NOW"})
            qunsetenv(v);
        old_data_home = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", (home + "/.local/share").toUtf8());
    }

    void TearDown() override
    {
        for (const QByteArray& folder : std::as_const(refused))
            ::chmod(folder.constData(), 0755);
        crv::rclone::set_refusal_for_tests({});
        qputenv("XDG_DATA_HOME", old_data_home);
        SyncTest::TearDown();
        // By bytes: a name that is no UTF-8 is beyond QDir.
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(tmp.path()).toStdString()), ec);
    }

    // A local folder that cannot be read: by its permissions, or where they cannot
    // refuse (a test run as root) by the walk's stand-in for them.
    void make_unreadable(const QString& rel)
    {
        const QByteArray folder = QFile::encodeName(rel.isEmpty() ? local : local + '/' + rel);
        refused << folder;
        if (::geteuid() != 0) {
            ASSERT_EQ(::chmod(folder.constData(), 0), 0);
            return;
        }
        crv::rclone::set_refusal_for_tests([list = refused](const QByteArray& p) {
            for (const QByteArray& f : list)
                if (p == f || p.startsWith(f + '/'))
                    return true;
            return false;
        });
    }
    void make_readable(const QString& rel)
    {
        const QByteArray folder = QFile::encodeName(rel.isEmpty() ? local : local + '/' + rel);
        refused.removeAll(folder);
        ::chmod(folder.constData(), 0755);
        crv::rclone::set_refusal_for_tests([list = refused](const QByteArray& p) {
            for (const QByteArray& f : list)
                if (p == f || p.startsWith(f + '/'))
                    return true;
            return false;
        });
    }

public:
    // A file at a path given as bytes (a name that is no UTF-8).
    static void put_raw(const QByteArray& path, const QByteArray& data)
    {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << path.toStdString();
        ASSERT_EQ(::write(fd, data.constData(), data.size()), data.size());
        ::close(fd);
    }

protected:
    // The files of the desktop trash, by content.
    QList<QByteArray> trashed() const
    {
        QList<QByteArray> out;
        QDirIterator it(home + "/.local/share/Trash/files", QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << read(it.next());
        return out;
    }

    // A fault of the stand-in counted down in a file: the `n`-th such call fails.
    void fault_at(const char* variable, int n)
    {
        const QString file = tmp.filePath(QString::fromLatin1(variable));
        put_file(file, QByteArray::number(n));
        qputenv(variable, file.toUtf8());
    }
    bool fault_used(const char* variable) const
    {
        return !QFileInfo::exists(tmp.filePath(QString::fromLatin1(variable)));
    }

    void remote(const QString& rel, const QByteArray& data, double mtime = BASE_TIME)
    {
        put_file(root + "/Docs/" + rel, data, mtime);
    }
    // The same file on both sides: a first run then copies nothing.
    void both(const QString& rel, const QByteArray& data = "base")
    {
        mine(rel, data);
        remote(rel, data);
    }
    void mine(const QString& rel, const QByteArray& data, double mtime = BASE_TIME)
    {
        put_file(local + '/' + rel, data, mtime);
    }
    QByteArray remote_text(const QString& rel) { return read(root + "/Docs/" + rel); }
    // The conflict copies of `rel` in `folder` (its path on disk), by name, with their content.
    static std::map<QString, QByteArray> conflict_copies(const QString& folder, const QString& rel)
    {
        const QString leaf = QFileInfo(rel).fileName();
        qsizetype dot = leaf.lastIndexOf('.');
        if (dot <= 0)
            dot = leaf.size();
        const QString stem = leaf.left(dot), ext = leaf.mid(dot);
        const QRegularExpression name('^' + QRegularExpression::escape(stem) +
                                      R"( \(conflict \d{4}-\d{2}-\d{2} \d{4}\))" + QRegularExpression::escape(ext) +
                                      '$');
        std::map<QString, QByteArray> out;
        const QDir dir(QFileInfo(folder + '/' + rel).absolutePath());
        for (const QString& n : dir.entryList(QDir::Files))
            if (name.match(n).hasMatch())
                out[n] = read(dir.filePath(n));
        return out;
    }
    QByteArray local_text(const QString& rel) { return read(local + '/' + rel); }

    struct Run {
        bool ok;
        QString message;
        QStringList checked;
        int copied = -1;  // what the run's last progress says went up or came down
    };
    Run run(const QString& folder = QString())
    {
        QSignalSpy fin(w.get(), &RCloneWrapper::transferFinished), prog(w.get(), &RCloneWrapper::transferProgress);
        clear_log();
        const bool ok = RCloneWrapperTestAccess::two_way_sync(*w, folder.isEmpty() ? local : folder, "/Docs");
        Run r{ok, fin.isEmpty() ? "<none>" : fin.last().at(2).toString(), {}};
        for (const auto& p : prog) {
            if (p.at(4).toString().startsWith("Checked "))
                r.checked << p.at(4).toString();
            else if (p.at(4).toString() == "Completed")
                r.copied = p.at(3).toInt();
        }
        return r;
    }

    QJsonObject baseline()
    {
        return QJsonDocument::fromJson(read(RCloneWrapperTestAccess::two_way_state_path(*w, local, "/Docs"))).object();
    }
    void write_baseline(const QByteArray& text)
    {
        put_file(RCloneWrapperTestAccess::two_way_state_path(*w, local, "/Docs"), text);
    }

    // The file actions of the last run: "copyto <target>" and "deletefile <target>"
    // for single commands, "copy <path>" and "delete <path>" for the paths of a list.
    QStringList subcommands()
    {
        QStringList out;
        for (const QStringList& c : calls())
            for (const char* s : {"copyto", "deletefile"})
                if (c.contains(s))
                    out << QString(s) + " " + c.last();
        for (const QByteArray& line : read(log_path + ".lists").split('\n'))
            if (line.startsWith("copy ") || line.startsWith("delete "))
                out << QString::fromUtf8(line);
        return out;
    }

    QString local;
    QList<QByteArray> refused;
    QByteArray old_data_home;
};
