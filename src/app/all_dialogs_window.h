#pragma once

#include <memory>

#include "app/later_dialogs_window.h"
#include "app/user_data_dialog.h"

namespace korvo {

class TForm1;

// Every dialog of the program, created once at start-up and alive until the process ends;
// closing one hides it.
struct AllDialogs {
    std::unique_ptr<TForm5> form5;
    std::unique_ptr<TForm6> form6;
    std::unique_ptr<TForm7> form7;
    std::unique_ptr<TForm10> form10;
    std::unique_ptr<TForm11> form11;
    std::unique_ptr<TForm13> form13;
    std::unique_ptr<TForm16> form16;
    std::unique_ptr<TForm17> form17;
    std::unique_ptr<TForm18> form18;
    std::unique_ptr<TForm19> form19;
    std::unique_ptr<TForm20> form20;
    std::unique_ptr<TForm21> form21;
    std::unique_ptr<TForm22> form22;
    std::unique_ptr<TForm23> form23;
    std::unique_ptr<TForm24> form24;
    std::unique_ptr<TForm25> form25;
    std::unique_ptr<TForm27> form27;
    std::unique_ptr<TForm28> form28;
    std::unique_ptr<TForm29> form29;
    std::unique_ptr<TForm30> form30;
};

// Creates the dialogs in their start-up order (the user data dialog loads its settings now)
// and hands them to the main window.
std::unique_ptr<AllDialogs> createAllDialogs(TForm1& form1);

}  // namespace korvo
