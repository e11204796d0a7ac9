#pragma once
// Qt's model checks as part of a GoogleTest case: while a CheckedModel lives, every
// complaint of QAbstractItemModelTester about the model fails the running test.
//
// The tester's Fatal mode would abort the whole binary at its first complaint, without
// the test's name or the other checks; its QtTest mode reports only inside QTest::qExec,
// which GoogleTest never enters. So the tester runs in Warning mode, which logs each
// complaint under "qt.modeltest", and a message handler turns those lines into
// ADD_FAILURE: the case fails with the tester's own text, and the next case starts clean.

#include <QAbstractItemModelTester>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>

class CheckedModel {
public:
    explicit CheckedModel(QAbstractItemModel* model)
    {
        if (active_++ == 0)
            previous_ = qInstallMessageHandler(&report);
        tester_.emplace(model, QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    ~CheckedModel()
    {
        tester_.reset();
        if (--active_ == 0)
            qInstallMessageHandler(previous_);
    }
    CheckedModel(const CheckedModel&) = delete;
    CheckedModel& operator=(const CheckedModel&) = delete;

private:
    static void report(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        const bool complaint = type == QtWarningMsg || type == QtCriticalMsg;
        if (complaint && context.category && std::strcmp(context.category, "qt.modeltest") == 0) {
            ADD_FAILURE() << "QAbstractItemModelTester: " << message.toStdString();
            return;
        }
        if (previous_)
            previous_(type, context, message);
        else
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }

    // One handler for all checked models alive at once (a model and a proxy over it).
    static inline int active_ = 0;
    static inline QtMessageHandler previous_ = nullptr;
    std::optional<QAbstractItemModelTester> tester_;
};
