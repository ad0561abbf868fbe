/*
 * Builds every dialog at start-up. The container is registered with the main window before any
 * dialog exists, and ownership then passes to the caller, so the dialogs live as long as the
 * returned object.
 */
#include "app/all_dialogs_window.h"

#include "app/main_window.h"

namespace korvo {

std::unique_ptr<AllDialogs> createAllDialogs(TForm1& form1) {
    auto dialogs = std::make_unique<AllDialogs>();
    // form1 keeps only a raw pointer, so the caller must keep the returned object alive for as
    // long as form1 uses it.
    form1.setDialogs(dialogs.get());
    dialogs->form5 = std::make_unique<TForm5>();
    // form6 is the one dialog built with arguments: the program folder and the main window.
    dialogs->form6 = std::make_unique<TForm6>(form1.programFolder(), form1);
    dialogs->form7 = std::make_unique<TForm7>();
    dialogs->form10 = std::make_unique<TForm10>();
    dialogs->form11 = std::make_unique<TForm11>();
    dialogs->form13 = std::make_unique<TForm13>();
    dialogs->form16 = std::make_unique<TForm16>();
    dialogs->form17 = std::make_unique<TForm17>();
    dialogs->form18 = std::make_unique<TForm18>();
    dialogs->form19 = std::make_unique<TForm19>();
    dialogs->form20 = std::make_unique<TForm20>();
    dialogs->form21 = std::make_unique<TForm21>();
    dialogs->form22 = std::make_unique<TForm22>();
    dialogs->form23 = std::make_unique<TForm23>();
    dialogs->form24 = std::make_unique<TForm24>();
    dialogs->form25 = std::make_unique<TForm25>();
    dialogs->form27 = std::make_unique<TForm27>();
    dialogs->form28 = std::make_unique<TForm28>();
    dialogs->form29 = std::make_unique<TForm29>();
    dialogs->form30 = std::make_unique<TForm30>();
    return dialogs;
}

}  // namespace korvo
