// The online pages "Rynek graczy" (players selling stock to each other) and "Ranking" (the server's
// table of running clubs). Neither is drawn from the club snapshot: each loads its list from the server
// when it is selected, by its refresh button and, on the market, after each market action.
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>

#include <algorithm>

#include "base/i18n.h"
#include "content/config.h"
#include "desktop/main_frame.h"
#include "desktop/market_texts.h"
#include "desktop/pages.h"
#include "desktop/texts.h"
#include "desktop/widgets.h"

namespace bw::desktop {

namespace {

// Trades through the server and shows its offers. The rows of list_ mirror offers_ by index, so
// both are always replaced together, in show() and reset(). In the same way products_ mirrors the
// entries of the product_ choice. Loading, buying, cancelling and selling all pass their reply to
// show(), so a reply that carries a "market" array also refreshes the table.
class MarketPage : public Page {
  public:
    // Creates the controls first, fills the product choice next and binds the events last.
    MarketPage(MainFrame& frame, wxWindow* parent) : frame_(frame) {
        panel_ = page_panel(parent);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        std::string heading =
            tr("Oferty innych graczy (Enter: kup). Kupiony towar od razu trafia do magazynu:");
        sizer->Add(label(panel_, heading, true));
        list_ = make_list(panel_, {{tr("Towar"), 170},
                                   {tr("Ilość"), 70, true},
                                   {tr("Cena za sztukę"), 110, true},
                                   {tr("W sklepie"), 90, true},
                                   {tr("Sprzedający"), 160},
                                   {tr("Wygasa"), 140}});
        name_control(list_, heading);
        sizer->Add(list_, 1, wxEXPAND | wxTOP, 4);

        auto* row = new wxBoxSizer(wxHORIZONTAL);
        std::string qty = tr("Ilość do kupienia (0 = cała oferta):");
        row->Add(label(panel_, qty), 0, wxALIGN_CENTER_VERTICAL);
        // Zero is both the lowest and the starting value, and on_buy() reads it as the whole
        // offer.
        buy_qty_ = number_field(panel_, qty, 0, 1000000, 0);
        row->Add(buy_qty_, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 8);
        auto* buy = new wxButton(panel_, wxID_ANY, wx(tr("&Kup z zaznaczonej oferty")));
        auto* cancel = new wxButton(panel_, wxID_ANY, wx(tr("&Wycofaj zaznaczoną swoją ofertę")));
        auto* reload = new wxButton(panel_, wxID_ANY, wx(tr("&Odśwież rynek")));
        for (wxButton* b : {buy, cancel, reload})
            row->Add(b, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 8);
        sizer->Add(row, 0, wxTOP, 6);

        sizer->Add(label(panel_, tr("Wystaw towar ze swojego magazynu:"), true), 0, wxTOP, 10);
        auto* grid = new wxFlexGridSizer(2, 8, 10);
        std::string product = tr("Towar:");
        grid->Add(label(panel_, product), 0, wxALIGN_CENTER_VERTICAL);
        product_ = new wxChoice(panel_, wxID_ANY);
        name_control(product_, product);
        grid->Add(product_, 0, wxALIGN_CENTER_VERTICAL);
        std::string sell_qty = tr("Ilość (szt.):");
        grid->Add(label(panel_, sell_qty), 0, wxALIGN_CENTER_VERTICAL);
        sell_qty_ = number_field(panel_, sell_qty, 1, 1000000, 10);
        grid->Add(sell_qty_, 0, wxALIGN_CENTER_VERTICAL);
        std::string price = tr("Cena za sztukę (NC):");
        grid->Add(label(panel_, price), 0, wxALIGN_CENTER_VERTICAL);
        // These limits are provisional: hint() narrows them to the price range of the selected
        // product.
        price_ = number_field(panel_, price, 1, 1000000, 1);
        grid->Add(price_, 0, wxALIGN_CENTER_VERTICAL);
        sizer->Add(grid, 0, wxTOP, 6);
        hint_ = label(panel_, "");
        sizer->Add(hint_, 0, wxTOP, 6);
        auto* sell = new wxButton(panel_, wxID_ANY, wx(tr("Wy&staw na rynek")));
        sizer->Add(sell, 0, wxTOP, 6);
        auto* margin = new wxBoxSizer(wxVERTICAL);
        margin->Add(sizer, 1, wxEXPAND | wxALL, 10);
        // From here the panel owns the outer sizer and, through it, the nested ones.
        panel_->SetSizer(margin);
        // Must follow the creation of product_, price_ and hint_ and the SetSizer call: it ends in
        // hint(), which writes to those controls and lays out the panel.
        fill_products();

        // Enter on a row acts after the list's own handling: boxes opened inside it leave GTK with no
        // focused control when they close.
        list_->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED,
                    [this](wxDataViewEvent&) { panel_->CallAfter([this] { on_buy(); }); });
        buy->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_buy(); });
        cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_cancel(); });
        reload->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { load(); });
        product_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { hint(false); });
        sell->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_sell(); });
    }

    wxWindow* window() override { return panel_; }

    // The offers are the server's, not the snapshot's; the sell choice follows the content in force.
    void refresh(const Json&) override {
        // Refilling moves the selection back to the first product and resets the price, so it
        // happens only when the set of products has changed. Otherwise a refresh would disturb an
        // offer the player is filling in.
        if (frame_.product_keys() != products_) fill_products();
        // hint() returns how many labels it rewrote, 0 or 1, and the frame adds that to its count.
        // The price the player typed is kept if it is within range.
        frame_.add_refresh_writes(hint(false));
    }

    void shown() override {
        // Without a club snapshot nothing is requested. The load is queued with CallAfter, so the
        // server call runs after the page switch has been handled and not inside it.
        if (!frame_.club().empty()) panel_->CallAfter([this] { load(); });
    }

    // Drops the stored offers along with the rows, so that no row can lead to an old offer. The
    // sell form is left as it is.
    void reset() override {
        offers_ = Json::array();
        fill_list(list_, {});
    }

  private:
    // Selecting an entry from code sends no wxEVT_CHOICE, so hint() is called directly, with a
    // price reset because the product is new. With no products there is nothing to select and the
    // hint stays unchanged.
    void fill_products() {
        products_ = frame_.product_keys();
        product_->Clear();
        for (const std::string& key : products_)
            product_->Append(wx(product_name(key)));
        if (!products_.empty()) {
            product_->SetSelection(0);
            hint(true);
        }
    }

    // The choice reports -1 when nothing is selected; that and an index beyond products_ give an
    // empty key, on which hint() and on_sell() stop.
    std::string selected_product() const {
        int i = product_->GetSelection();
        return i >= 0 && i < static_cast<int>(products_.size()) ? products_[static_cast<size_t>(i)] : "";
    }

    // Limits the price to the product's range; a reset (or a price outside it) starts at the shop price.
    int hint(bool reset_price) {
        std::string product = selected_product();
        if (product.empty()) return 0;
        PriceRange range = price_range(product);
        price_->SetRange(static_cast<int>(range.low), static_cast<int>(range.high));
        int price = price_->GetValue();
        if (reset_price || price < range.low || price > range.high) {
            auto cost = static_cast<int>(num_of(config::current()->products[product], "cost"));
            // The shop price itself may lie outside the allowed range, hence the clamp: a cost of
            // 80 with a range of 100 to 300 starts at 100.
            price_->SetValue(
                std::clamp<int>(cost, static_cast<int>(range.low), static_cast<int>(range.high)));
        }
        std::string text = sell_hint(frame_.club(), product);
        // An unchanged text is not written again, which saves a layout pass and reports zero
        // writes to refresh().
        if (utf8(hint_->GetLabel()) == text) return 0;
        hint_->SetLabel(wx(text));
        panel_->Layout();
        return 1;
    }

    // Takes over the offers of a reply. With no reply, or one without a "market" array, the
    // current table stays on screen. The array is copied into offers_ because the reply lives only
    // as long as the call, while later selections still need the offers. The hint is then updated
    // without touching a valid price.
    void show(const std::optional<Json>& reply) {
        if (!reply) return;
        const Json& offers = part_of(*reply, "market");
        if (!offers.is_array()) return;
        offers_ = offers;
        fill_list(list_, offer_rows(offers_));
        hint(false);
    }

    void load() { show(frame_.call("market", Json::object(), false)); }

    // The result points into offers_, so it holds only until show() or reset() replaces that
    // array. It is null when no row is selected or the row has no offer behind it.
    const Json* selected_offer() {
        std::optional<int> row = frame_.selected(list_, N_("ofertę"));
        if (!row || *row >= static_cast<int>(offers_.size())) return nullptr;
        return &offers_[static_cast<size_t>(*row)];
    }

    void on_buy() {
        const Json* offer = selected_offer();
        if (!offer) return;
        // The player's own offer can't be bought; the message points to withdrawing it instead.
        if (flag_of(*offer, "mine")) {
            frame_.notify(tr("To twoja oferta. Możesz ją wycofać."), true);
            return;
        }
        // With 0 in the field and an offer of 25 pieces the quantity becomes 25; with 10 in the
        // field it is 10.
        int64_t qty = buy_qty_->GetValue() > 0 ? buy_qty_->GetValue() : int_of(*offer, "qty");
        // The id is copied before the question is asked. An open dialog keeps handling events, so
        // a queued load may replace offers_ meanwhile and leave the offer pointer dangling; after
        // the question only id and qty may be used.
        Json id = part_of(*offer, "id");
        if (!ask_yes(&frame_, buy_question(*offer, qty), tr("Rynek graczy"))) return;
        show(frame_.call("market_buy", {{"offer", id}, {"qty", qty}}));
    }

    // The reverse of the check in on_buy(): only an offer marked as the player's own is withdrawn,
    // and no confirmation is asked.
    void on_cancel() {
        const Json* offer = selected_offer();
        if (!offer) return;
        if (!flag_of(*offer, "mine")) {
            frame_.notify(tr("To nie jest twoja oferta."), true);
            return;
        }
        show(frame_.call("market_cancel", {{"offer", part_of(*offer, "id")}}));
    }

    // Sends the form as it stands, without a question. The price field already carries the limits
    // that hint() set for this product.
    void on_sell() {
        std::string product = selected_product();
        if (product.empty()) return;
        show(frame_.call("market_sell", {{"product", product},
                                         {"qty", int64_t{sell_qty_->GetValue()}},
                                         {"price", int64_t{price_->GetValue()}}}));
    }

    MainFrame& frame_;
    // The widgets are held by plain pointers because a wx parent window deletes its children; the
    // page must not delete them itself.
    wxPanel* panel_;
    wxDataViewListCtrl* list_;
    wxSpinCtrl* buy_qty_;
    wxChoice* product_;
    wxSpinCtrl* sell_qty_;
    wxSpinCtrl* price_;
    wxStaticText* hint_;
    // The product keys in the order of the choice's entries. Kept as a copy so refresh() can tell
    // whether the frame's keys have changed.
    std::vector<std::string> products_;
    Json offers_ = Json::array();
};

// Shows the server's ranking in the chosen order. It keeps no copy of the data: the table and the
// place label hold the last reply, and the choice is read anew on each load, so changing the order
// means another request.
class RankingPage : public Page {
  public:
    RankingPage(MainFrame& frame, wxWindow* parent) : frame_(frame) {
        panel_ = page_panel(parent);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        std::string sort = tr("Sortuj według:");
        row->Add(label(panel_, sort), 0, wxALIGN_CENTER_VERTICAL);
        sort_ = new wxChoice(panel_, wxID_ANY);
        // The order of these names must match RANKING_SORTS, since load() uses the selected index
        // to pick the sort key. N_ marks each name for translation and tr() translates it when the
        // page is built.
        for (const char* name : {N_("Reputacja"), N_("Kasa"), N_("Przetrwane noce")})
            sort_->Append(wx(tr(name)));
        sort_->SetSelection(0);
        name_control(sort_, sort);
        row->Add(sort_, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 8);
        auto* reload = new wxButton(panel_, wxID_ANY, wx(tr("&Odśwież ranking")));
        row->Add(reload, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 8);
        sizer->Add(row);
        place_ = label(panel_, "", true);
        sizer->Add(place_, 0, wxTOP, 8);
        list_ = make_list(panel_, {{tr("Miejsce"), 70, true},
                                   {tr("Gracz"), 160},
                                   {tr("Klub"), 180},
                                   {tr("Miasto"), 120},
                                   {tr("Reputacja"), 90, true},
                                   {tr("Kasa"), 110, true},
                                   {tr("Przetrwane noce"), 120, true}});
        name_control(list_, tr("Ranking"));
        sizer->Add(list_, 1, wxEXPAND | wxTOP, 4);
        auto* margin = new wxBoxSizer(wxVERTICAL);
        margin->Add(sizer, 1, wxEXPAND | wxALL, 10);
        panel_->SetSizer(margin);

        sort_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { load(); });
        reload->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { load(); });
    }

    wxWindow* window() override { return panel_; }
    // Nothing to update from the snapshot: what this page shows changes only through load() and
    // reset().
    void refresh(const Json&) override {}

    void shown() override {
        if (!frame_.club().empty()) panel_->CallAfter([this] { load(); });
    }

    // Clears the place and the table but keeps the chosen order, so the next load uses it again.
    void reset() override {
        place_->SetLabel("");
        fill_list(list_, {});
    }

  private:
    void load() {
        int i = sort_->GetSelection();
        // An index outside the three choices, such as -1 for no selection, falls back to the first
        // sort key.
        const char* sort = RANKING_SORTS[i >= 0 && i < 3 ? i : 0];
        std::optional<Json> reply = frame_.call("ranking", {{"sort", sort}}, false);
        if (!reply) return;
        // The server puts the ranking's keys into the reply itself; a reply that nests them under
        // "ranking" is read as well.
        const Json& nested = part_of(*reply, "ranking");
        // Binds to one of two objects inside the reply without copying, so it must not be used
        // once the reply is gone.
        const Json& ranking = nested.is_object() ? nested : *reply;
        // Checked before anything is written: a reply without rows leaves both the place label and
        // the table as they were, so the two stay in agreement.
        if (!part_of(ranking, "rows").is_array()) return;
        place_->SetLabel(wx(own_place_text(ranking)));
        fill_list(list_, ranking_rows(ranking));
        // The new place text may need a different size, so the panel is laid out again.
        panel_->Layout();
    }

    MainFrame& frame_;
    wxPanel* panel_;
    wxChoice* sort_;
    wxStaticText* place_;
    wxDataViewListCtrl* list_;
};

}  // namespace

// The page classes are local to this source, so callers create them through these two functions
// and see just the Page interface. The page keeps a reference to the frame, which therefore has to
// outlive it.
std::unique_ptr<Page> make_market_page(MainFrame& frame, wxWindow* parent) {
    return std::make_unique<MarketPage>(frame, parent);
}

std::unique_ptr<Page> make_ranking_page(MainFrame& frame, wxWindow* parent) {
    return std::make_unique<RankingPage>(frame, parent);
}

}  // namespace bw::desktop
