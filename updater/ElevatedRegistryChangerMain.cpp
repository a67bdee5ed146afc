// NorventElevatedRegistryChanger: changes machine-wide registered
// applications for the updater, which starts it through pkexec.
#include "updater/RegistryChanger.h"
#include "updater/UpdaterSettings.h"

#include <cstdio>

int main(int argc, char* argv[]) {
    UseNorventFileNames();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromUtf8(argv[i]));
    QString error;
    const TRegistryChangeResult result = ApplyRegistryChange(arguments, error);
    if (result != rcrDone) std::fprintf(stderr, "%s\n", error.toUtf8().constData());
    return int(result);
}
