#pragma once
// The shared links of the rows held: whether any has an end date, which ended, and when
// the next one ends (FileRowList::any_expiry and the like).
#include <QObject>
#include <QVariantMap>

namespace crv::engine {

class FileRowList;

class FileRowLinks : public QObject {
    Q_OBJECT

public:
    explicit FileRowLinks(FileRowList& list, QObject* parent = nullptr) : QObject(parent), _list(list) {}

    Q_INVOKABLE bool anyExpiry(double now_ms) const;
    Q_INVOKABLE QVariantMap endExpired(double now_ms);
    Q_INVOKABLE double nextExpiryIn(double now_ms) const;

private:
    FileRowList& _list;
};

}  // namespace crv::engine
