// The wizard's entry point: the single-instance lock first, then the application object,
// which shows the drive page or the "Another instance" message.
#include "app/instance_lock.h"
#include "app/mudlark_app.h"

int main(int argc, char** argv) {
    mudlark::InstanceLock lock;
    mudlark::CMudlarkApp app(argc, argv);
    if (!app.initInstance(lock.alreadyRunning())) return 0;
    return app.exec();
}
