#pragma once
// The account's rclone configuration as the wrapper keeps it: the user name,
// the config file and the crypt switch (guarded: other threads read them), the
// person's extra arguments, exclude patterns and mount options, the remote
// names, the common flag lists, and the writing of both remotes' sections.
#include "rclone/rclone_text.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace crv::rclone {

class RCloneProcesses;

// The end of a request that answers with a flag and a text.
struct Answer {
    bool ok = false;
    QString message;
};

class WrapperConfig : public QObject {
    Q_OBJECT
public:
    WrapperConfig(RCloneProcesses& processes, QObject* parent);

    // Guarded: the engine's edit-in-place upload reads them from other threads.
    QString username() const;
    QString config_path() const;
    bool use_crypt() const;
    bool has_account() const;
    void set_use_crypt(bool enabled);

    // The active remote's name (the crypt one while `crypt`, or by default the switch, says so).
    QString remote_name(std::optional<bool> crypt = std::nullopt) const;
    // "remote:path" of a path inside the account.
    QString remote_address(const QString& remote_path = QStringLiteral("/"),
                           std::optional<bool> crypt = std::nullopt) const;

    // The common flags of a transfer, the person's own flags replacing the built-in ones.
    QStringList base_args(bool fast_list = true) const;
    // Common flags without filters: rclone refuses filters on a single-file copy.
    QStringList single_file_args(bool fast_list = true) const;
    // The filter flags of the common list: the exclude patterns and any filter among the extra arguments.
    QStringList filter_args() const;
    // The single-file flags without those that make rclone skip a file or hide its log.
    QStringList two_way_file_args() const;

    const QStringList& extra_args() const { return _extra_args; }
    const QStringList& exclude_patterns() const { return _exclude_patterns; }
    const MountOptions& mount_options() const { return _mount_options; }
    // Shell-style words; false with the splitter's error text when they cannot be split.
    bool set_extra_args(const QString& raw_args, QString& error);
    void set_exclude_patterns(const QString& raw_patterns);
    void set_mount_options(const QString& options_json);

    // The account's plain remote, written into `config_path`.
    Answer create(const QString& username, const QString& password, const QString& config_path);
    // The crypt remote over the plain one; switches crypt on when written.
    Answer create_crypt(const QString& password, const QString& password2);

signals:
    void line(const QString& text);

private:
    // Obscured form of a password through `rclone obscure -` on standard input.
    bool _obscure(const QString& secret, QString& obscured, QString& error);

    RCloneProcesses& _processes;
    mutable QMutex _account_lock;
    QString _username;
    QString _config_path;
    bool _use_crypt = false;
    QStringList _extra_args;
    QStringList _exclude_patterns;
    MountOptions _mount_options;
};

}  // namespace crv::rclone
