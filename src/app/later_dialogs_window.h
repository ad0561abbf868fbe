/*
 * Declares the numbered dialog classes, each a plain QDialog subclass with nothing but a
 * constructor taking an optional parent. None declares Q_OBJECT, signals, slots or members, so
 * each can be used only as a generic dialog.
 */
#pragma once

#include <QDialog>

namespace korvo {

// Every class below follows the same pattern: explicit blocks implicit conversion from a QWidget
// pointer. The default nullptr parent leaves the dialog unowned, so the caller must delete it.
class TForm5 : public QDialog {
public:
    explicit TForm5(QWidget* parent = nullptr);
};

class TForm7 : public QDialog {
public:
    explicit TForm7(QWidget* parent = nullptr);
};

class TForm10 : public QDialog {
public:
    explicit TForm10(QWidget* parent = nullptr);
};

class TForm11 : public QDialog {
public:
    explicit TForm11(QWidget* parent = nullptr);
};

class TForm13 : public QDialog {
public:
    explicit TForm13(QWidget* parent = nullptr);
};

class TForm16 : public QDialog {
public:
    explicit TForm16(QWidget* parent = nullptr);
};

class TForm17 : public QDialog {
public:
    explicit TForm17(QWidget* parent = nullptr);
};

class TForm18 : public QDialog {
public:
    explicit TForm18(QWidget* parent = nullptr);
};

class TForm19 : public QDialog {
public:
    explicit TForm19(QWidget* parent = nullptr);
};

class TForm20 : public QDialog {
public:
    explicit TForm20(QWidget* parent = nullptr);
};

class TForm21 : public QDialog {
public:
    explicit TForm21(QWidget* parent = nullptr);
};

class TForm22 : public QDialog {
public:
    explicit TForm22(QWidget* parent = nullptr);
};

class TForm23 : public QDialog {
public:
    explicit TForm23(QWidget* parent = nullptr);
};

class TForm24 : public QDialog {
public:
    explicit TForm24(QWidget* parent = nullptr);
};

class TForm25 : public QDialog {
public:
    explicit TForm25(QWidget* parent = nullptr);
};

class TForm27 : public QDialog {
public:
    explicit TForm27(QWidget* parent = nullptr);
};

class TForm28 : public QDialog {
public:
    explicit TForm28(QWidget* parent = nullptr);
};

class TForm29 : public QDialog {
public:
    explicit TForm29(QWidget* parent = nullptr);
};

// Without Q_OBJECT, qobject_cast and metaObject treat these classes as QDialog, so only the object
// name tells them apart at run time.
class TForm30 : public QDialog {
public:
    explicit TForm30(QWidget* parent = nullptr);
};

}  // namespace korvo
