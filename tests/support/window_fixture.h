#pragma once
// WindowTest: each test gets a private home folder (so a fresh settings folder) and
// builds main windows whose boxes and prompts are answered by ScriptedPrompts.

#include "scripted_prompts.h"
#include "temp_dir.h"
#include "ui/panel/file_list_model.h"
#include "ui/panel/panel_frame.h"
#include "ui/window/main_window.h"

#include <QApplication>
#include <QMainWindow>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", home.str().c_str(), 1);
    }
    void TearDown() override
    {
        window.reset();
        QApplication::processEvents();
        ::setenv("HOME", saved_home_.c_str(), 1);
    }

    qvl::ui::QVLMainWindow& open_window()
    {
        window = std::make_unique<qvl::ui::QVLMainWindow>();
        auto scripted = std::make_unique<ScriptedPrompts>();
        prompts = scripted.get();
        window->set_prompts(std::move(scripted));
        return *window;
    }

    // Opens a window and shows it, the left panel listing `left`, the right one `right`,
    // with the left list focused. False when the window was never shown.
    bool show_window_on(const std::string& left, const std::string& right, QSize size = {1000, 700})
    {
        open_window();
        window->root->resize(size);
        window->root->show();
        if (!QTest::qWaitForWindowExposed(window->root))
            return false;
        window->left_path.set(left);
        window->refresh_left_panel();
        window->right_path.set(right);
        window->refresh_right_panel();
        window->left_tree->setFocus();
        QApplication::processEvents();
        return true;
    }

    static std::vector<std::string> names(QTreeView* tree)
    {
        std::vector<std::string> result;
        auto* model = static_cast<qvl::ui::FileListModel*>(tree->model());
        for (const auto& row : model->rows())
            result.push_back(row.name);
        return result;
    }

    // Selects the rows with the given names (exact bytes) in `tree`.
    static void select(QTreeView* tree, const std::vector<std::string>& wanted)
    {
        auto* model = static_cast<qvl::ui::FileListModel*>(tree->model());
        tree->selectionModel()->clearSelection();
        for (int row = 0; row < model->rowCount(); ++row)
            for (const auto& name : wanted)
                if (model->row(row).name == name)
                    tree->selectionModel()->select(model->index(row, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    TempDir home;
    std::unique_ptr<qvl::ui::QVLMainWindow> window;
    ScriptedPrompts* prompts = nullptr;

private:
    std::string saved_home_;
};
