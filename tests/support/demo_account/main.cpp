// demo_account WORKING_FOLDER USER: the password comes on standard input, never
// on the command line. Writes the user name and the scrambled password copy that
// the app takes from its settings when the credential store has none, so the
// app signs in by itself; the app drops that copy after the first sign-in.
#include "base/file_utils.h"
#include "engine/settings_store.h"

#include <QDir>
#include <QString>

#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: demo_account WORKING_FOLDER USER < password\n";
        return 2;
    }
    std::string password;
    std::getline(std::cin, password);
    if (password.empty()) {
        std::cerr << "demo_account: no password on standard input\n";
        return 2;
    }
    try {
        const QString folder = QString::fromLocal8Bit(argv[1]);
        if (!QDir().mkpath(folder)) {
            std::cerr << "demo_account: cannot create " << argv[1] << "\n";
            return 1;
        }
        crv::engine::SettingsStore db(QDir(folder).filePath("data.db"));
        db.write("username", QString::fromLocal8Bit(argv[2]));
        db.write("password", crv::xor_encdec(QString::fromStdString(password)));
    } catch (const std::exception& e) {
        std::cerr << "demo_account: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
