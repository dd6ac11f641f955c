#pragma once
// One row of the service's listings (a folder, a file or a trash entry) with named fields, and
// the one place the service's member names and the window's row keys are spelled. A row is
// made once from an entry the listing check let through; everything after reads its fields.
// Plain C++: the engine, the Vault and the Vault's window part all read it.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace crv {

using RowJson = nlohmann::ordered_json;

// The names the service gives the members of its answers and the parameters of its calls.
// The row's check, its reader and its window form spell them only here.
namespace service_keys {
inline constexpr const char* NAME = "name";
inline constexpr const char* PATH = "path";
inline constexpr const char* SIZE = "size";
inline constexpr const char* UPLOADED = "uploaded";
inline constexpr const char* DELETED = "deleted";
inline constexpr const char* FILE_CODE = "file_code";
inline constexpr const char* FILE_PATH = "file_path";
inline constexpr const char* FILE_KEY = "file_key";
inline constexpr const char* FOLDER_ID = "fld_id";
inline constexpr const char* FOLDER_VAULT = "fld_vault";
inline constexpr const char* PUBLIC = "public";
inline constexpr const char* ONLY_ME = "only_me";
inline constexpr const char* TYPE = "type";
inline constexpr const char* IS_FOLDER = "is_folder";
inline constexpr const char* FOLDER_TOKEN = "fld_token";
inline constexpr const char* TOKEN = "token";
inline constexpr const char* CODE = "code";
inline constexpr const char* FOLDER_PUBLIC = "fld_public";
inline constexpr const char* FILEDROP = "filedrop";
inline constexpr const char* FOLDER_FILEDROP = "fld_filedrop";
inline constexpr const char* FOLDER_S3_BUCKET = "fld_s3_bucket";
inline constexpr const char* FOLDER_BUCKET = "fld_bucket";
inline constexpr const char* FOLDER_COLOR = "fld_color";
inline constexpr const char* SHARED_WITH = "shared_with";
inline constexpr const char* FOLDER_BUSY = "fld_busy";
inline constexpr const char* VERSIONS_ENABLED = "versions_enabled";
inline constexpr const char* LINK_EXPIRES_IN = "link_expires_in";
inline constexpr const char* FOLDER_PASSWORD = "fld_password";
inline constexpr const char* PASSWORD = "password";
inline constexpr const char* FILE_PASSWORD = "file_password";
inline constexpr const char* THUMBNAIL = "thumbnail";
inline constexpr const char* LINK = "link";
inline constexpr const char* PERMALINK = "permalink";
inline constexpr const char* HASH = "hash";
inline constexpr const char* FILE_PUBLIC = "file_public";
inline constexpr const char* VERSIONS = "versions";
inline constexpr const char* VERSION_NO = "version_no";
inline constexpr const char* DURATION = "duration";
inline constexpr const char* FILE_LENGTH = "file_length";
inline constexpr const char* LENGTH = "length";
inline constexpr const char* FOLDERS = "folders";
inline constexpr const char* FILES = "files";
inline constexpr const char* ITEMS = "items";
}  // namespace service_keys

// The keys of a row as the window (and the rows rclone lists) spell them.
namespace row_keys {
inline constexpr const char* NAME = "Name";
inline constexpr const char* PATH = "Path";
inline constexpr const char* FULL_PATH = "FullPath";
inline constexpr const char* IS_DIR = "IsDir";
inline constexpr const char* SIZE = "Size";
inline constexpr const char* MOD_TIME = "ModTime";
inline constexpr const char* TRASHED = "Trashed";
inline constexpr const char* FILE_CODE = service_keys::FILE_CODE;
inline constexpr const char* FILE_KEY = service_keys::FILE_KEY;
inline constexpr const char* FOLDER_VAULT = service_keys::FOLDER_VAULT;
inline constexpr const char* VAULT_UNKNOWN = "vault_unknown";
inline constexpr const char* THUMBNAIL = service_keys::THUMBNAIL;
inline constexpr const char* THUMBNAIL_LOCAL = "thumbnail_local";
inline constexpr const char* LINK_EXPIRY_T0 = "link_expiry_t0";
}  // namespace row_keys

enum class RowKind { Folder, File, Trash };

// A yes/no of the service that may also come as null ("not said"), which the window tells
// apart from no.
using RowFlag = std::optional<bool>;

struct ServiceRow {
    RowKind kind = RowKind::File;
    std::string name;  // one plain path component
    std::string path;  // the row's own path, in the service's form
    bool is_dir = false;
    std::int64_t size = 0;
    std::string time;  // uploaded (a trash entry: deleted) as the service wrote it; "" none
    std::string file_code;

    // Sharing.
    // The row's own `public` as listed: a file's only-me flag (0 is shared), a folder's sharing
    // flag. The service sends it beside only_me and fld_public, and each reader has its own.
    RowFlag listed_public = false;
    RowFlag only_me = false;  // a file's only_me, else its `public`
    RowFlag shared = false;   // a folder's fld_public, else its `public`
    RowFlag filedrop = false;
    RowFlag folder_filedrop = false;  // fld_filedrop, else filedrop
    std::string password;             // the link's password when set
    std::string link;
    std::string permalink;
    std::string file_public;
    std::optional<std::int64_t> link_expires_in;  // seconds left when listed; none: no end
    std::int64_t link_expiry_t0 = 0;              // when they were counted (ms since the epoch)
    std::int64_t shared_with = 0;

    // The Vault.
    RowFlag in_vault = false;    // a folder that is a Vault or lies in one
    std::string wrapped_key;     // an encrypted file's wrapped key
    bool vault_unknown = false;  // listed without the service: whether it is in a Vault is not known

    // Folders.
    std::uint64_t folder_id = 0;
    std::string folder_token;
    std::string color;
    bool bucket = false;
    std::int64_t busy = 0;
    RowFlag versions_enabled;

    // Files.
    std::string hash;
    std::string thumbnail;
    std::string thumbnail_local;
    std::int64_t versions = 0;
    std::int64_t version_no = 1;
    std::string duration;  // a video's length in seconds as the service wrote it; "" none
};

using ServiceRows = std::vector<ServiceRow>;

// Rows of the entries the listing check kept (engine/service_rows.h): a folder's or a file's
// name and the path it is listed at come from the listing, the rest from the entry.
ServiceRow folder_row_of(const RowJson& entry, std::string name, std::string path);
ServiceRow file_row_of(const RowJson& entry, std::string name, std::string path);
ServiceRow trash_row_of(const RowJson& entry);

// Where the window's form of a row goes, one key at a time in the window's order: the JSON
// form below, and the engine's model maps.
class WindowRowWriter {
public:
    virtual ~WindowRowWriter() = default;
    virtual void text(const char* key, const std::string& value) = 0;
    virtual void whole(const char* key, std::int64_t value) = 0;
    virtual void yes_no(const char* key, bool value) = 0;
    virtual void none(const char* key) = 0;
};
void write_window_row(const ServiceRow& row, WindowRowWriter& out);

// The row as the window reads it, one key per field (the window's contract).
RowJson window_row(const ServiceRow& row);
RowJson window_rows(const ServiceRows& rows);
// A row the window hands back (or a row rclone listed): the fields its keys hold, defaults
// for the rest; a sharing flag it lacks is "not said". Total: any JSON value may be given.
ServiceRow row_of_window(const RowJson& row);
// The rows of a list the window hands back, its entries that are maps; none for no list.
ServiceRows rows_of_window(const RowJson& rows);

}  // namespace crv
