#pragma once
// A chart of the heart-rate-variability window whose texts a language document reaches: the
// chart's title is the view's "Title", and its axes' titles are the "Title" of the view's
// children "BottomAxis" and "LeftAxis".

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtCharts/QChartView>

#include <vector>

QT_BEGIN_NAMESPACE
class QAbstractAxis;
QT_END_NAMESPACE

namespace kestrova {

// The title of the axes on one side of a chart, an object the localizer finds by name.
class THrvAxisTitle : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Title READ Title WRITE SetTitle)
public:
    THrvAxisTitle(QObject* aParent, const char* aName);
    QString Title() const { return fTitle; }
    void SetTitle(const QString& aValue);
    void AddAxis(QAbstractAxis* aAxis);

private:
    QString fTitle;
    std::vector<QPointer<QAbstractAxis>> fAxes;
};

class THrvChart : public QChartView {
    Q_OBJECT
    Q_PROPERTY(QString Title READ Title WRITE SetTitle)
public:
    THrvChart(QWidget* aParent, const char* aName, const QString& aTitle);
    QString Title() const;
    void SetTitle(const QString& aValue);
    // Adds the axis at the bottom or the left, titled with that side's text.
    void AddAxis(QAbstractAxis* aAxis, Qt::Alignment aSide, const QString& aTitle);
    THrvAxisTitle* BottomAxis() const { return fBottomAxis; }
    THrvAxisTitle* LeftAxis() const { return fLeftAxis; }

private:
    THrvAxisTitle* fBottomAxis;
    THrvAxisTitle* fLeftAxis;
};

} // namespace kestrova
