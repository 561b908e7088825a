// The main window as the windows beside it see it (app/shared/mainwindowlink.h): one link per
// window, made with it and parented to it.
#pragma once

#include "app/shared/mainwindowlink.h"

class TForm1;

class TForm1Link : public TMainWindowLink {
public:
    explicit TForm1Link(TForm1& Form);

    QWidget* Window() const override;
    TAnalysisOptions Options() const override;
    int Quality() const override;
    bool FastPreview() const override;
    std::shared_ptr<const TBitmap> Source() const override;
    std::shared_ptr<const TBitmap> Preview() const override;
    qint64 SourceKey() const override;
    std::string SourceWarning() const override;
    int SourceTableQuality() const override;
    void MoveQualityTo(int Quality) override;
    void SetEncoderSettings(bool OptimizeCoding, int ChromaIndex) override;
    QAction* ViewEntry(const QString& Name, const QString& Text,
                       const QKeySequence& Shortcut) override;
    bool PreviewWorking() const override;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    TForm1& form_;
};
