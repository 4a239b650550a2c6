// The Qt window set's baseline: a bare Qt 6 Widgets program that shows one small window (a text
// and a button) and stays up until it is ended. When the window is first drawn it appends one
// line, "shown", to the file named by its argument, as tallowick's geometry file says when one
// of its windows is drawn.
//   bench_bare_qt_window FILE

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace {

class Window : public QWidget {
public:
    explicit Window(QString file) : m_file(std::move(file)) {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(QStringLiteral("A new version is available."), this));
        layout->addWidget(new QPushButton(QStringLiteral("OK"), this));
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        if (m_reported)
            return;
        m_reported = true;
        QFile out(m_file);
        if (out.open(QIODevice::Append))
            out.write("shown\n");
    }

private:
    QString m_file;
    bool m_reported = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    Window window(QString::fromLocal8Bit(argv[1]));
    window.show();
    return QApplication::exec();
}
