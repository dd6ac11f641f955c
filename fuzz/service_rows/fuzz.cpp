// A page of the service's folder listing, read as the file browser reads it: the rows checked,
// each entry of "folders" and "files" with a usable name made a row, the total read, the rows
// sorted and written as the window gets them. The trash's rows too.
#include "fuzz/fuzz_input.h"
#include "fuzz/qt_quiet.h"
#include "base/json_text.h"
#include "base/local_names.h"
#include "engine/engine_files.h"
#include "engine/service_rows.h"

#include <stdexcept>

using namespace crv::engine;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    crvfuzz::quiet_qt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Json answer = Json::parse(data, data + size, nullptr, false);
    if (answer.is_discarded() || !answer.is_object())
        return 0;
    const auto raw = answer.find("result");
    if (raw == answer.end())
        return 0;
    // The check every row passes where it enters the engine; what it lets through must not break
    // the readers after it.
    const Json checked = checked_listing_result(*raw, QStringLiteral("Docs"));
    if (!checked.is_object())
        return 0;
    const Json* result = &checked;
    Json rows = Json::array();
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
                rows.push_back(key[1] == 'o' ? files::folder_row(e, name, full) : files::file_row(e, name, full));
                (void)files::is_vault_item(rows.back());
                (void)files::is_safe_local_name(name);
            }
        }
        if (const auto total = result->find("results_total"); total != result->end() && files::truthy(*total))
            (void)files::json_integer(*total);
    } catch (const std::exception&) {
        // A total that is no whole number: the browser drops the page, as it should.
    }
    files::sort_rows(rows);
    (void)crv::compact_json(rows);
    const Json trash = checked_trash_result(*raw);
    if (const auto items = trash.find("items"); trash.is_object() && items != trash.end() && items->is_array())
        for (const Json& e : *items)
            (void)files::trash_row(e);
    for (const auto kind : {ServiceRowKind::Folder, ServiceRowKind::File, ServiceRowKind::Trash})
        (void)service_row_fault(*raw, kind);
    return 0;
}
