#include "app/entry.h"
#include "app/worker_children.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    // Before any Qt object or logging category exists; children inherit it.
    if (!std::getenv("QT_LOGGING_RULES"))
        setenv("QT_LOGGING_RULES", bl::entry::QT_LOGGING_RULES_DEFAULT, 1);
    if (auto status = bl::worker_children::run_if_worker(argc, argv))
        return *status;
    return bl::entry::main(argc, argv);
}
