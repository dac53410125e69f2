/*
 * Keeps chart and axis titles reachable as object properties. Each THrvChart owns two
 * THrvAxisTitle children, one per side. Every axis added through THrvChart::AddAxis joins its
 * side's list, so setting a side's title retitles all of that side's axes.
 */
#include "ui/HrvChart.h"

#include <QtCharts/QAbstractAxis>
#include <QtCharts/QChart>
#include <QtCharts/QLegend>

namespace kestrova {

THrvAxisTitle::THrvAxisTitle(QObject* aParent, const char* aName) : QObject(aParent) {
    setObjectName(QString::fromLatin1(aName));
}

void THrvAxisTitle::SetTitle(const QString& aValue) {
    fTitle = aValue;
    // Axes deleted since they were added leave null guarded pointers and are skipped.
    for (const QPointer<QAbstractAxis>& axis : fAxes)
        if (axis) axis->setTitleText(aValue);
}

void THrvAxisTitle::AddAxis(QAbstractAxis* aAxis) {
    fAxes.emplace_back(aAxis);
    // A new axis takes the side's current title at once.
    aAxis->setTitleText(fTitle);
}

THrvChart::THrvChart(QWidget* aParent, const char* aName, const QString& aTitle)
    : QChartView(new QChart, aParent), fBottomAxis(new THrvAxisTitle(this, "BottomAxis")),
      fLeftAxis(new THrvAxisTitle(this, "LeftAxis")) {
    setObjectName(QString::fromLatin1(aName));
    setRenderHint(QPainter::Antialiasing);
    chart()->setTitle(aTitle);
    chart()->legend()->hide();
}

QString THrvChart::Title() const {
    return chart()->title();
}

void THrvChart::SetTitle(const QString& aValue) {
    chart()->setTitle(aValue);
}

void THrvChart::AddAxis(QAbstractAxis* aAxis, Qt::Alignment aSide, const QString& aTitle) {
    chart()->addAxis(aAxis, aSide);
    // Any alignment other than bottom counts as left. The side's title is then set again, so a
    // second axis with another title also retitles the first.
    THrvAxisTitle* side = aSide == Qt::AlignBottom ? fBottomAxis : fLeftAxis;
    side->AddAxis(aAxis);
    side->SetTitle(aTitle);
}

} // namespace kestrova
