// Builders of the main window's pages, one unit each, gathered by the page registry (main_frame.h).
#pragma once

#include <memory>
#include <string>

#include "desktop/main_frame.h"

namespace bw::desktop {

std::unique_ptr<Page> make_stock_page(MainFrame& frame, wxWindow* parent);
std::unique_ptr<Page> make_staff_page(MainFrame& frame, wxWindow* parent);
std::unique_ptr<Page> make_map_page(MainFrame& frame, wxWindow* parent);
std::unique_ptr<Page> make_police_page(MainFrame& frame, wxWindow* parent);
// The upgrade page of a group: "lokal", "atak" or "obrona".
std::unique_ptr<Page> make_upgrades_page(MainFrame& frame, wxWindow* parent, const std::string& group);
std::unique_ptr<Page> make_services_page(MainFrame& frame, wxWindow* parent);
std::unique_ptr<Page> make_premises_page(MainFrame& frame, wxWindow* parent);
// The online pages: the players' market and the ranking.
std::unique_ptr<Page> make_market_page(MainFrame& frame, wxWindow* parent);
std::unique_ptr<Page> make_ranking_page(MainFrame& frame, wxWindow* parent);

}  // namespace bw::desktop
