/*
 * Hands the base class a handler that turns a worker's exception into one warning line, with its
 * text if it has one.
 */
#include "engine/workers.h"

#include <QtDebug>

#include <stdexcept>

namespace crv::engine {

Workers::Workers()
    : crv::WorkerThreads([](const std::string& name, std::exception_ptr failure) {
        try {
            // An exception_ptr reveals its type only when rethrown.
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            qWarning().noquote() << QString::fromStdString(name) + " worker failed: " + e.what();
        } catch (...) {
            qWarning().noquote() << QString::fromStdString(name) + " worker failed";
        }
    })
{}

}  // namespace crv::engine
