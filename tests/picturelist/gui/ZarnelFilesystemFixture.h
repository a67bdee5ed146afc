#pragma once
// A file browser without icons on a temporary home, with a folder of that
// home to list, and the names it shows.

#include "TestSupport.h"
#include "ZarnelFixture.h"
#include "picturelist/ZarnelFilesystem.h"

#include <QDir>

class ZarnelFilesystemFixture : public ZarnelFixture {
public:
    TTestHome Home;
    QString Folder;

    void SetUp() override {
        auto browser = std::make_unique<TZarnelFilesystem>();
        browser->SetMultiThreadedFilesystem(false);
        browser->ItemFileProperties.Icon.Visible = false;
        Adopt(std::move(browser));
        Folder = Home.File(QStringLiteral("pictures"));
        QDir().mkpath(Folder);
    }

    TZarnelFilesystem& Browser() { return static_cast<TZarnelFilesystem&>(*View); }

    // The names of the listed items, in order, once the queue is drained.
    QStringList ListedNames() {
        View->ParseInQueueAll();
        QStringList names;
        for (const auto& item : View->Items)
            names << (item->TextItems.empty() ? QString() : item->TextItems.front()->Text);
        return names;
    }

    QString Path(const QString& name) const { return Folder + QLatin1Char('/') + name; }
};
