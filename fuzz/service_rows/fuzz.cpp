// A page of the service's folder listing, read as the file browser reads it: the rows checked,
// each entry of "folders" and "files" with a usable name made a typed row, the total read, the
// rows sorted and written as the window gets them, and the window's form read back as the same
// row (the window hands rows back). The trash's rows too.
#include "fuzz/fuzz_input.h"
#include "fuzz/qt_quiet.h"
#include "base/json_bounded.h"
#include "base/json_text.h"
#include "base/local_names.h"
#include "base/service_row.h"
#include "engine/engine_files.h"
#include "engine/api.h"
#include "engine/file_row.h"
#include "engine/service_rows.h"

#include <cctype>
#include <stdexcept>

using namespace crv::engine;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    crvfuzz::quiet_qt();
    return 0;
}

namespace {

bool date_like(const std::string& s)
{
    return s.size() >= 10 && s[4] == '-' && s[7] == '-' && std::isdigit(static_cast<unsigned char>(s[0])) &&
           std::isdigit(static_cast<unsigned char>(s[9]));
}

bool flag_like(const Json& v)
{
    return v.is_null() || v.is_boolean() || v == 0 || v == 1 || v == "0" || v == "1" || v == "";
}

// What the check promises of every entry it keeps.
void check_kept(const Json& e, ServiceRowKind kind)
{
    if (!e.is_object())
        crvfuzz::broken("a kept entry is no object");
    for (auto it = e.begin(); it != e.end(); ++it) {
        if (it.value().is_structured())
            crvfuzz::broken("a kept entry holds a list or a map");
        if (crv::has_bad_text(it.key()) ||
            (it.value().is_string() && crv::has_bad_text(it.value().get_ref<const std::string&>())))
            crvfuzz::broken("a kept entry holds text that was not UTF-8");
    }
    if (const auto name = e.find("name"); name != e.end() && !name->is_null()) {
        if (!name->is_string())
            crvfuzz::broken("a kept name is no text");
        const std::string& n = name->get_ref<const std::string&>();
        if (n.find('/') != std::string::npos || n == "." || n == "..")
            crvfuzz::broken("a kept name is no plain name");
    }
    if (kind == ServiceRowKind::Folder)
        return;
    if (const auto size = e.find("size"); size != e.end()) {
        if (!size->is_number_integer() || size->get<std::int64_t>() < 0 || size->get<std::int64_t>() > MAX_ROW_SIZE)
            crvfuzz::broken("a kept size is no whole number from 0 to 2^53 - 1");
    }
    const char* time_key = kind == ServiceRowKind::File ? "uploaded" : "deleted";
    if (const auto t = e.find(time_key); t != e.end() && !t->is_null()) {
        if (!t->is_string() || (!t->get_ref<const std::string&>().empty() && !date_like(*t)))
            crvfuzz::broken("a kept time is no date");
    }
    if (const auto code = e.find("file_code"); code != e.end()) {
        if (!code->is_string() || code->get_ref<const std::string&>().find_first_of("/.\\") != std::string::npos)
            crvfuzz::broken("a kept file code is no plain code");
    }
    for (const char* key : {"public", "only_me", "is_folder"})
        if (const auto v = e.find(key); v != e.end() && !flag_like(*v))
            crvfuzz::broken("a kept flag is not 0 or 1");
}

// What a typed row promises: a plain name, a size the window's numbers hold, and a window form
// that reads back as the same row.
void check_row(const crv::ServiceRow& row)
{
    if (row.name.find('/') != std::string::npos || row.name == "." || row.name == "..")
        crvfuzz::broken("a row's name is no plain name");
    if (row.size < 0 || row.size > MAX_ROW_SIZE)
        crvfuzz::broken("a row's size is out of range");
    if (row.file_code.find_first_of("/.\\") != std::string::npos)
        crvfuzz::broken("a row's file code is no plain code");
    const Json shown = crv::window_row(row);
    if (crv::window_row(crv::row_of_window(shown)) != shown)
        crvfuzz::broken("the window's form of a row reads back as another row");
    // The rows model hands the window a map written from the fields, and reads back what the
    // window stores.
    namespace rules = crv::engine::row_rules;
    const QVariantMap held = rules::window_map(row);
    if (held.size() != static_cast<qsizetype>(shown.size()))
        crvfuzz::broken("the model's form of a row has other keys than the window's");
    if (rules::window_map(rules::row_of_map(held)) != held)
        crvfuzz::broken("the model's form of a row reads back as another row");
}

void check_list(const Json& result, const char* key, ServiceRowKind kind)
{
    if (const auto list = result.find(key); list != result.end() && list->is_array())
        for (const Json& e : *list)
            check_kept(e, kind);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Read as every service answer is read: bounded, with text that is no UTF-8 marked.
    const auto parsed = parse_json(std::string(reinterpret_cast<const char*>(data), size));
    if (!parsed || !parsed->is_object())
        return 0;
    const Json& answer = *parsed;
    const auto raw = answer.find("result");
    if (raw == answer.end())
        return 0;
    // The check every row passes where it enters the engine; what it lets through must not break
    // the readers after it.
    const Json checked = checked_listing_result(*raw, QStringLiteral("Docs"));
    if (!checked.is_object())
        return 0;
    check_list(checked, "folders", ServiceRowKind::Folder);
    check_list(checked, "files", ServiceRowKind::File);
    const Json* result = &checked;
    crv::ServiceRows rows;
    try {
        for (const char* key : {"folders", "files"}) {
            const auto list = result->find(key);
            if (list == result->end() || !list->is_array())
                continue;
            for (const Json& e : *list) {
                if (!e.is_object())
                    continue;
                const auto name_it = e.find("name");
                if (name_it == e.end() || !files::is_valid_remote_name(*name_it))
                    continue;
                const QString name = files::json_text(*name_it);
                const QString full = files::make_full_path(QStringLiteral("Docs"), name);
                rows.push_back(key[1] == 'o' ? crv::folder_row_of(e, name.toStdString(), full.toStdString())
                                             : crv::file_row_of(e, name.toStdString(), full.toStdString()));
                check_row(rows.back());
                (void)files::is_safe_local_name(name);
            }
        }
        if (const auto total = result->find("results_total"); total != result->end() && files::truthy(*total))
            (void)files::json_integer(*total);
    } catch (const std::exception&) {
        // A total that is no whole number: the browser drops the page, as it should.
    }
    files::sort_rows(rows);
    (void)crv::compact_json(crv::window_rows(rows));
    const Json trash = checked_trash_result(*raw);
    if (trash.is_object())
        check_list(trash, "items", ServiceRowKind::Trash);
    if (const auto items = trash.find("items"); trash.is_object() && items != trash.end() && items->is_array())
        for (const Json& e : *items)
            check_row(crv::trash_row_of(e));
    for (const auto kind : {ServiceRowKind::Folder, ServiceRowKind::File, ServiceRowKind::Trash})
        (void)service_row_fault(*raw, kind);
    return 0;
}
