#pragma once
// Shared set-up of the preview tests: a widget-capable application, the fake
// service with a file server that honours byte ranges, and an engine.
#include "engine/engine_fixture.h"
#include "support/one_app.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <map>
#include <ostream>

namespace previewtest {

// Lists compared as text, so a failure shows their words.
inline std::string J(const QStringList& l)
{
    return l.join('\n').toStdString();
}

inline QApplication* widget_app()
{
    return one_app<QApplication>("preview_tests");
}

// The address that a private link file handed to another program leads to (the line of a
// playlist, the link of a web page); a text that says why when the file is not private.
inline QString address_behind(const QString& file)
{
    const QFileInfo info(file);
    const QFileInfo folder(info.absolutePath());
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    if (!info.isFile() || (info.permissions() & others) || (folder.permissions() & others))
        return "(not a private file: " + file + ")";
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return "(unreadable: " + file + ")";
    const QString text = QString::fromUtf8(f.readAll());
    if (file.endsWith(".m3u"))
        return text.split('\n', Qt::SkipEmptyParts).last();
    const qsizetype at = text.indexOf("href=\"");
    return text.mid(at + 6, text.indexOf('"', at + 6) - at - 6).replace("&amp;", "&");
}

// Serves `body` as the file server does: whole, or the one byte range asked for.
inline crvtest::HttpResponse ranged(const std::string& body, const std::string& range,
                                    const std::string& type = "application/octet-stream")
{
    crvtest::HttpResponse r;
    r.headers = {{"Content-Type", type}, {"Accept-Ranges", "bytes"}};
    if (range.rfind("bytes=", 0) == 0) {
        const std::string spec = range.substr(6);
        const size_t dash = spec.find('-');
        const size_t size = body.size();
        size_t first = std::stoul(spec.substr(0, dash));
        size_t last = dash + 1 < spec.size() ? std::stoul(spec.substr(dash + 1)) : size - 1;
        last = std::min(last, size - 1);
        r.status = 206;
        r.body = body.substr(first, last - first + 1);
        r.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                    std::to_string(size));
        return r;
    }
    r.body = body;
    return r;
}

class PreviewTest : public enginetest::EngineTest {
protected:
    void SetUp() override
    {
        widget_app();
        EngineTest::SetUp();
    }
    // A file at "<site>/files/<name>" and its direct link answer for `code`.
    std::string host_file(const std::string& code, const std::string& name, const std::string& body)
    {
        const std::string path = "/files/" + name;
        fake.on(path, [body](crvtest::FakeService&, const crvtest::RecordedRequest& r) {
            return ranged(body, r.header("Range"));
        });
        const std::string link = fake.site_root() + path;
        links[code] = link;
        fake.on_authed(
            "file/direct_link", [this](crvtest::FakeService&, const crvtest::RecordedRequest& r, const std::string&) {
                const std::string key = r.param("file_code").empty() ? r.param("file_path") : r.param("file_code");
                const auto it = links.find(key);
                if (it == links.end())
                    return crvtest::FakeService::api(404, "no such file");
                return crvtest::FakeService::api(200, "OK", {{"url", it->second}});
            });
        return link;
    }
    FTPEngine& signed_in()
    {
        auto& e = make_engine();
        // The rclone copy's own answers are the wrapper's business, tested with it.
        QObject::disconnect(&e, &FTPEngine::rclone_request_preview_file, e.rclone(), nullptr);
        e.account().set_credentials("alice", QString());
        e.account().set_credentials(QString(), "s3cret-Pa55");
        e.account().set_session_id(QString::fromStdString(fake.open_session("alice")));
        return e;
    }
    std::map<std::string, std::string> links;
};

}  // namespace previewtest
