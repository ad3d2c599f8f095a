// Temporary bodies for the window's methods until their owners land. Each
// owner deletes its lines here when it defines the method in its own file;
// the file goes when it is empty.
#include "app/orvelle.h"

Orvelle::Orvelle(std::unique_ptr<Prompts> prompts) : prompts_(std::move(prompts)) {}
Orvelle::~Orvelle() = default;
void Orvelle::init_ui() {}
void Orvelle::create_menu_bar() {}
void Orvelle::create_toolbar() {}
void Orvelle::save_to_history() {}
void Orvelle::undo() {}
void Orvelle::redo() {}
void Orvelle::rotate_image(int) {}
void Orvelle::flip_image(const QString&) {}
void Orvelle::update_display_from_current_image() {}
void Orvelle::close_image() {}
void Orvelle::open_image() {}
void Orvelle::update_image_display() {}
void Orvelle::update_status() {}
void Orvelle::save_image() {}
void Orvelle::save_image_as() {}
void Orvelle::show_about() {}
void Orvelle::apply_dark_theme() {}
// dialog commands (dialogs/)
void Orvelle::resize_image() {}
void Orvelle::crop_image() {}
void Orvelle::change_dpi() {}
void Orvelle::convert_format() {}
void Orvelle::show_image_info() {}
