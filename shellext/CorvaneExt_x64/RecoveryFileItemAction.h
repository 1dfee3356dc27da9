// The Dolphin plug-in: the recovery action on a selection whose first item is a local folder or lies
// in the Trash. Choosing it starts the program detached; a failed start is reported through the
// plug-in's error signal, which Dolphin shows.
#pragma once

#include <KAbstractFileItemActionPlugin>
#include <QVariantList>

class RecoveryFileItemAction : public KAbstractFileItemActionPlugin {
    Q_OBJECT

public:
    RecoveryFileItemAction(QObject* parent, const QVariantList& args);
    QList<QAction*> actions(const KFileItemListProperties& fileItemInfos, QWidget* parentWidget) override;
};
