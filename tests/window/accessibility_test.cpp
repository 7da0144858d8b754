// What a screen reader is given of the window: Qt's accessibility tree of the real window
// content, offscreen. On a desktop Qt's AT-SPI bridge hands on this very tree.
#include "../gui/offscreen_quick.hpp"
#include "gui/main_window.hpp"
#include "gui/style.hpp"

#include <QAccessible>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Node {
    QAccessible::Role role;
    QString name;
    QString description;
    QString value;
    // What the node's text interface reads out, for nodes that have one.
    QString text;
    bool invisible;
    bool checked;
};

void walk(QAccessibleInterface* node, std::vector<Node>& into, int depth = 0) {
    ASSERT_LT(depth, 100) << "the tree does not end";
    if (node == nullptr || !node->isValid()) {
        return;
    }
    QString text;
    if (QAccessibleTextInterface* reader = node->textInterface()) {
        text = reader->text(0, reader->characterCount());
    }
    into.push_back({node->role(), node->text(QAccessible::Name),
                    node->text(QAccessible::Description), node->text(QAccessible::Value), text,
                    node->state().invisible != 0, node->state().checked != 0});
    for (int i = 0; i < node->childCount(); ++i) {
        walk(node->child(i), into, depth + 1);
    }
}

std::vector<Node> with_role(const std::vector<Node>& nodes, QAccessible::Role role) {
    std::vector<Node> found;
    for (const Node& node : nodes) {
        if (node.role == role) {
            found.push_back(node);
        }
    }
    return found;
}

bool has_text_node(const std::vector<Node>& nodes, const QString& name, bool shown) {
    for (const Node& node : nodes) {
        if (node.role == QAccessible::StaticText && node.name == name &&
            (!shown || !node.invisible)) {
            return true;
        }
    }
    return false;
}

// Every text a screen reader gets about the window's elements, also the accessibility events.
std::vector<QString> events_text;

void record_event(QAccessibleEvent* event) {
    switch (event->type()) {
    case QAccessible::TextInserted:
        events_text.push_back(static_cast<QAccessibleTextInsertEvent*>(event)->textInserted());
        break;
    case QAccessible::TextRemoved:
        events_text.push_back(static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved());
        break;
    case QAccessible::TextUpdated: {
        auto* update = static_cast<QAccessibleTextUpdateEvent*>(event);
        events_text.push_back(update->textInserted());
        events_text.push_back(update->textRemoved());
        break;
    }
    case QAccessible::ValueChanged:
        events_text.push_back(static_cast<QAccessibleValueChangeEvent*>(event)->value().toString());
        break;
    default:
        break;
    }
}

// The texts of the window's own description below `item`, and the fields' placeholders. The
// check boxes' labels are the boxes' own names; the glyphs of a field's clear and reveal
// buttons are part of the field.
void count_texts(const QQuickItem* item, std::vector<QString>& texts, int& placeholders) {
    if (item->inherits("QQuickPlaceholderText")) {
        ++placeholders;
        return;
    }
    if (item->inherits("QQuickTextInput") || item->inherits("QQuickCheckBox")) {
        for (const QQuickItem* child : item->childItems()) {
            int inner = 0;
            std::vector<QString> ignored;
            count_texts(child, ignored, inner);
            placeholders += inner;
        }
        return;
    }
    if (item->inherits("QQuickText")) {
        texts.push_back(item->property("text").toString());
    }
    for (const QQuickItem* child : item->childItems()) {
        count_texts(child, texts, placeholders);
    }
}

class AccessibilityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        view_ = std::make_unique<QQuickView>();
        tarvonel::prepare_qml_engine(*view_->engine());
        view_->setInitialProperties({{"mainWindow", QVariant::fromValue(&window_)}});
        view_->setSource(QUrl("qrc:/qt/qml/Tarvonel/ui/MainContent.qml"));
        ASSERT_EQ(view_->status(), QQuickView::Ready);
        // As a screen reader turns it on: the controls then describe themselves (offscreen no
        // platform bridge reports it active, so the items loaded are told directly).
        QAccessible::setActive(true);
        view_->show();
        settle();
    }

    // A grab lays out and draws what changed.
    void settle() {
        (void)view_->grabWindow();
        QCoreApplication::processEvents();
    }

    std::vector<Node> tree() {
        std::vector<Node> nodes;
        walk(QAccessible::queryAccessibleInterface(view_.get()), nodes);
        return nodes;
    }

    QQuickItem* item(const char* name) {
        auto* found = view_->rootObject()->findChild<QQuickItem*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    tarvonel::MainWindow window_;
    std::unique_ptr<QQuickView> view_;
};

// The 221 texts of the main window less its 7 placeholders. Hidden pages stay in the tree
// (marked invisible), as they stay in the window, so the count does not follow the page.
TEST_F(AccessibilityTest, EveryTextButThePlaceholdersIsAText) {
    std::vector<QString> texts;
    int placeholders = 0;
    count_texts(view_->rootObject(), texts, placeholders);
    EXPECT_EQ(texts.size() + placeholders, 221u);
    EXPECT_EQ(placeholders, 7);
    // Each of them is in the tree as a text labelled with what it shows.
    std::vector<QString> named;
    for (const Node& node : with_role(tree(), QAccessible::StaticText)) {
        named.push_back(node.name);
    }
    std::sort(texts.begin(), texts.end());
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, texts);
    for (int page : {0, 6, 7}) {
        window_.set_current_page(page);
        settle();
        const auto nodes = tree();
        EXPECT_EQ(with_role(nodes, QAccessible::StaticText).size(), 214u) << "page " << page;
        const auto inputs = with_role(nodes, QAccessible::EditableText);
        EXPECT_EQ(inputs.size(), 7u);
        EXPECT_EQ(with_role(nodes, QAccessible::CheckBox).size(), 3u);
        const auto images = with_role(nodes, QAccessible::Graphic);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].name, "");
        // No placeholder is read out as a text of its own.
        for (const char* placeholder :
             {"Например, 39008", "DEV, PRODUCT — пусто означает все",
              "Код подтверждения из Яндекс OAuth", "Оставьте пустым для своего аккаунта",
              "Секрет OAuth-приложения"}) {
            EXPECT_FALSE(has_text_node(nodes, QString::fromUtf8(placeholder), false))
                << placeholder;
        }
    }
}

TEST_F(AccessibilityTest, SidebarHeaderFooterAndButtonsAreReachable) {
    window_.set_status_text(QString::fromUtf8("Настройки Tracker сохранены"));
    window_.set_active_profile("work");
    settle();
    const auto nodes = tree();
    for (const char* text : {"Тарвонел MCP",
                             "MCP-коннектор к сервисам Яндекса",
                             "АКТИВНЫЙ ПРОФИЛЬ",
                             "work",
                             "СЕРВИСЫ",
                             "Инструкция",
                             "Подключение по шагам",
                             "Профиль",
                             "OAuth-приложение",
                             "Tracker",
                             "Задачи и проекты",
                             "Метрика",
                             "Аналитика и Logs API",
                             "Вебмастер",
                             "Поиск и индексация",
                             "Директ",
                             "Кампании и отчёты",
                             "Вики",
                             "Страницы и базы знаний",
                             "Диск",
                             "Файлы и каталоги",
                             "?",
                             "ID",
                             "TR",
                             "M",
                             "W",
                             "D",
                             "WI",
                             "DI",
                             "Настройки Tracker сохранены",
                             "Сохранить настройки",
                             "Проверить подключение",
                             "ID ОРГАНИЗАЦИИ",
                             "РАЗРЕШЁННЫЕ ОЧЕРЕДИ"}) {
        EXPECT_TRUE(has_text_node(nodes, QString::fromUtf8(text), true)) << text;
    }
    // The profile page's buttons, there while it is hidden and shown once it is the page.
    for (const char* text :
         {"Сохранить", "Проверить токен", "Подключить к агенту", "Подключить аккаунт"}) {
        EXPECT_TRUE(has_text_node(nodes, QString::fromUtf8(text), false)) << text;
        EXPECT_FALSE(has_text_node(nodes, QString::fromUtf8(text), true)) << text;
    }
    window_.set_current_page(6);
    settle();
    const auto profile = tree();
    for (const char* text : {"Сохранить", "Проверить токен", "Подключить к агенту",
                             "Подключить аккаунт", "Единый OAuth 2.0"}) {
        EXPECT_TRUE(has_text_node(profile, QString::fromUtf8(text), true)) << text;
    }
    // A text bound to a property is read out as it stands now.
    window_.set_busy(true);
    window_.set_status_text(QString::fromUtf8("Проверяем единый OAuth-токен во всех API…"));
    settle();
    const auto busy = tree();
    EXPECT_TRUE(
        has_text_node(busy, QString::fromUtf8("Проверяем единый OAuth-токен во всех API…"), true));
    EXPECT_TRUE(has_text_node(busy, QString::fromUtf8("Сохраняем…"), true));
    EXPECT_FALSE(has_text_node(busy, QString::fromUtf8("Настройки Tracker сохранены"), false));
}

TEST_F(AccessibilityTest, FieldsAndCheckBoxesKeepTheirOwnNames) {
    const auto nodes = tree();
    std::vector<QString> checks;
    for (const Node& node : with_role(nodes, QAccessible::CheckBox)) {
        checks.push_back(node.name);
    }
    window_.set_direct_sandbox(true);
    settle();
    int checked = 0;
    for (const Node& node : with_role(tree(), QAccessible::CheckBox)) {
        checked += node.checked ? 1 : 0;
    }
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(checks, (std::vector<QString>{QString::fromUtf8("Организация Identity Hub"),
                                            QString::fromUtf8("Использовать Sandbox окружение"),
                                            QString::fromUtf8("Организация Identity Hub")}));
    std::vector<QString> inputs;
    for (const Node& node : with_role(nodes, QAccessible::EditableText)) {
        inputs.push_back(node.name);
    }
    EXPECT_NE(std::find(inputs.begin(), inputs.end(), QString::fromUtf8("Например, 39008")),
              inputs.end());
    // Qt names no password field; its placeholder describes it.
    bool secret_described = false;
    for (const Node& node : with_role(nodes, QAccessible::EditableText)) {
        secret_described =
            secret_described || node.description == QString::fromUtf8("Секрет OAuth-приложения");
    }
    EXPECT_TRUE(secret_described);
}

// What is typed into the secret field reaches no node's name or description, hidden or
// revealed, and no other node or event while it is hidden.
TEST_F(AccessibilityTest, TheTypedSecretIsReadOutNowhere) {
    const QString secret = QStringLiteral("s3cretTyped");
    events_text.clear();
    for (const bool revealed : {false, true}) {
        for (const bool saved : {false, true}) {
            SCOPED_TRACE(std::string(revealed ? "revealed" : "hidden") +
                         (saved ? ", saved before" : ""));
            window_.set_client_secret_saved(saved);
            window_.set_client_secret_input(QString());
            window_.set_current_page(6);
            settle();
            QQuickItem* field = item("clientSecretField");
            ASSERT_NE(field, nullptr);
            if (field->property("revealed").toBool() != revealed) {
                // As the user does: a click on the field's eye.
                QQuickItem* eye = field->findChild<QQuickItem*>(QStringLiteral("revealButton"));
                ASSERT_NE(eye, nullptr);
                const QPointF centre =
                    eye->mapToScene(QPointF(eye->width() / 2, eye->height() / 2));
                QTest::mouseClick(view_.get(), Qt::LeftButton, {}, centre.toPoint());
                settle();
            }
            ASSERT_EQ(field->property("revealed").toBool(), revealed);
            QAccessible::installUpdateHandler(revealed ? nullptr : record_event);
            field->forceActiveFocus();
            for (const QChar c : secret) {
                QTest::keyClick(view_.get(), c.toLatin1());
            }
            settle();
            ASSERT_EQ(window_.get_client_secret_input(), secret);
            for (int page : {6, 0}) {
                window_.set_current_page(page);
                settle();
                for (const Node& node : tree()) {
                    for (const QString& said : {node.name, node.description}) {
                        EXPECT_FALSE(said.contains(QStringLiteral("s3cret")))
                            << "role " << node.role << ": " << said.toStdString();
                    }
                    // Qt's own text input gives its text as its value, also in password mode
                    // (the bridge marks it a password text); no other node carries it.
                    if (node.role != QAccessible::EditableText) {
                        EXPECT_FALSE(node.value.contains(QStringLiteral("s3cret")));
                        EXPECT_FALSE(node.text.contains(QStringLiteral("s3cret")));
                    }
                }
            }
            QAccessible::installUpdateHandler(nullptr);
        }
    }
    // A revealed field shows its text, and says so as any text field does; hidden, nothing.
    for (const QString& said : events_text) {
        EXPECT_FALSE(said.contains(QStringLiteral("s3cret"))) << said.toStdString();
    }
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const tarvonel::testing::OffscreenQuick offscreen;
    int qt_argc = 1;
    QGuiApplication app(qt_argc, argv);
    tarvonel::apply_light_palette();
    return RUN_ALL_TESTS();
}
