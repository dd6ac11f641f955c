/*
 * Stands in for the people settings of a dialog: a slot adds one line of text to calls and sends
 * no answer, so peopleResult has to be emitted from outside.
 */
#pragma once
// The controller side of the sharing dialogs: records the calls QML makes.
#include <QObject>
#include <QStringList>

namespace dialogtest {

class FakeSettings : public QObject {
    Q_OBJECT
signals:
    void peopleResult(const QString& fldId, bool ok, const QString& usersJson, int maxPeople, const QString& message);

public slots:
    void people_list(const QString& fld_id) { calls << "list " + fld_id; }
    // The brackets make blanks around the name visible: " ann" for folder 8 is kept as "add 8 [
    // ann]".
    void people_add(const QString& fld_id, const QString& name) { calls << "add " + fld_id + " [" + name + "]"; }
    void people_remove(const QString& fld_id, const QString& name) { calls << "remove " + fld_id + " " + name; }
    void people_remove_all(const QString& fld_id) { calls << "remove all " + fld_id; }

public:
    QStringList calls;
};

}  // namespace dialogtest
