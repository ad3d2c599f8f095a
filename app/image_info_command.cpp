// The "Image Information" command of the main window.
#include "app/orvelle.h"
#include "dialogs/image_info_dialog.h"

void Orvelle::show_image_info() {
    if (!require_working_image()) return;
    ImageInfoDialog dialog(*current_image, current_file_path.value_or(QString()), this);
    prompts().exec_dialog(dialog);
}
