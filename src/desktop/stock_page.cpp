// The "Magazyn i ceny" page: the stock list, purchases, prices and deliveries.
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>

#include "base/i18n.h"
#include "content/config.h"
#include "desktop/club_texts.h"
#include "desktop/pages.h"
#include "desktop/texts.h"
#include "desktop/widgets.h"

namespace bw::desktop {

namespace {

// Shows the stock and lets the player buy goods and set prices. List rows follow the order of the
// frame's product keys, so a row number is enough to find its product. refresh brings the controls
// in line with the club, selecting a row prepares the price field, and the buttons send the values
// of the fields through the frame.
class StockPage : public Page {
  public:
    StockPage(MainFrame& frame, wxWindow* parent) : frame_(frame) {
        const Balance& b = config::current()->balance;
        panel_ = page_panel(parent);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        std::string list_label = tr("Towar (wyższa cena = mniej chętnych):");
        sizer->Add(label(panel_, list_label, true));
        list_ = make_list(panel_, {{tr("Produkt"), 170},
                                   {tr("Stan"), 80, true},
                                   {tr("Hurt"), 70, true},
                                   {tr("Twoja cena"), 100, true},
                                   {tr("Rynkowa"), 90, true},
                                   {tr("Uwagi"), 280}});
        name_control(list_, list_label);
        frame.set_named("stock_list", list_);
        sizer->Add(list_, 1, wxEXPAND | wxTOP, 4);
        heat_ = label(panel_, "");
        sizer->Add(heat_, 0, wxTOP, 6);
        std::string supply_label = tr("Dostawy (domyślny sklep i dilera ustawisz na mapie):");
        sizer->Add(label(panel_, supply_label), 0, wxTOP, 6);
        supply_ = readonly_text(panel_, 70);
        name_control(supply_, supply_label);
        sizer->Add(supply_, 0, wxEXPAND | wxTOP, 4);

        // Four cells make a row: label, number field, button and note. The helpers below add cells
        // in call order, so their sequence decides the layout.
        auto* grid = new wxFlexGridSizer(4, 8, 10);
        auto spin = [&](const std::string& text, int min, int max, int initial) {
            grid->Add(label(panel_, text), 0, wxALIGN_CENTER_VERTICAL);
            auto* s = new wxSpinCtrl(panel_, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                                     min, max, initial);
            // The visible label is a separate control, so the field is given the same text as its
            // own name.
            name_control(s, text);
            grid->Add(s, 0, wxALIGN_CENTER_VERTICAL);
            return s;
        };
        auto button = [&](const std::string& text) {
            auto* b = new wxButton(panel_, wxID_ANY, wx(text));
            grid->Add(b, 0, wxALIGN_CENTER_VERTICAL);
            return b;
        };
        qty_ = spin(tr("Ilość do kupienia (szt.):"), 1, 100000, static_cast<int>(DEFAULT_QTY));
        wxButton* buy = button(tr("&Kup zaznaczony towar"));
        cost_ = label(panel_, "");
        grid->Add(cost_, 0, wxALIGN_CENTER_VERTICAL);
        price_ = spin(tr("Nowa cena sprzedaży (NC):"), 1, 1000000, 1);
        wxButton* set_price = button(tr("&Ustaw cenę zaznaczonego"));
        // The selling price has no note; an empty fourth cell keeps the next label from moving up
        // into this row.
        grid->AddSpacer(0);
        escort_ = spin(tr("Cena usług towarzyskich (NC):"), 1, 1000000, static_cast<int>(b.ESCORT_PRICE));
        wxButton* set_escort = button(tr("Ustaw cenę &usług"));
        grid->Add(
            label(panel_, tr("rynkowa {0}; klub zatrzymuje połowę", zl(static_cast<double>(b.ESCORT_PRICE)))),
            0, wxALIGN_CENTER_VERTICAL);
        sizer->Add(grid, 0, wxTOP, 8);
        auto* margin = new wxBoxSizer(wxVERTICAL);
        margin->Add(sizer, 1, wxEXPAND | wxALL, 10);
        panel_->SetSizer(margin);

        list_->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent&) { on_select(); });
        // Enter or a double click on a product leads straight to the quantity field and buys
        // nothing yet.
        list_->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent&) { qty_->SetFocus(); });
        qty_->Bind(wxEVT_SPINCTRL, [this](wxSpinEvent&) { update_cost(); });
        // Typing raises text events and the arrows raise spin events; both are handled so the cost
        // follows either way of changing the quantity.
        qty_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { update_cost(); });
        buy->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_buy(); });
        set_price->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_set_price(); });
        set_escort->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_set_escort_price(); });
    }

    wxWindow* window() override { return panel_; }

    // Writes only the values that differ and counts them, so an unchanged club leaves the controls
    // alone and needs no new layout.
    void refresh(const Json& club) override {
        int writes = fill_list(list_, stock_rows(club, frame_.product_keys()));
        wxString heat = wx(heat_source_text(club));
        if (heat_->GetLabel() != heat) {
            heat_->SetLabel(heat);
            ++writes;
        }
        std::string supply = supply_text(club);
        // The caret is kept and equal text is not written again, so reading the deliveries is not
        // interrupted.
        if (utf8(supply_->GetValue()) != supply) {
            set_text_keep_caret(supply_, supply);
            ++writes;
        }
        // The field's own value is the fallback, so a club without this price leaves the field as
        // it is.
        int escort = static_cast<int>(int_of(club, "escort_price", escort_->GetValue()));
        if (escort_->GetValue() != escort) {
            escort_->SetValue(escort);
            ++writes;
        }
        // The cost text is built from the club as well as from the fields, so it can change
        // without the player touching anything.
        writes += update_cost();
        // Labels that grew or shrank need the page laid out again.
        if (writes) panel_->Layout();
        frame_.add_refresh_writes(writes);
    }

  private:
    // Gives an empty string when no row is selected or the row lies beyond the product keys.
    std::string selected_product() const {
        int row = selected_row(list_);
        const auto& keys = frame_.product_keys();
        return row >= 0 && row < static_cast<int>(keys.size()) ? keys[static_cast<size_t>(row)] : "";
    }

    void on_select() {
        std::string product = selected_product();
        if (product.empty()) return;
        const Json& prices = part_of(frame_.club(), "prices");
        const Json& p = part_of(config::current()->products, product.c_str());
        // Starts from the club's own price, then the product's configured one, then 1. With 12 set
        // by the club and 10 configured the field shows 12; without a club price it shows 10.
        price_->SetValue(static_cast<int>(int_of(prices, product.c_str(), int_of(p, "price", 1))));
        update_cost();
    }

    // Returns 1 if the label changed, for refresh to count; the event handlers ignore the result.
    // With nothing selected the product passed on is empty.
    int update_cost() {
        wxString text = wx(cost_text(frame_.club(), selected_product(), qty_->GetValue()));
        if (cost_->GetLabel() == text) return 0;
        cost_->SetLabel(text);
        return 1;
    }

    void on_buy() {
        // The row itself is not used further: it only confirms a selection, and selected_product
        // turns the same selection into a key.
        std::optional<int> row = frame_.selected(list_, "produkt");
        if (!row) return;
        frame_.call("buy_stock", {{"product", selected_product()}, {"qty", qty_->GetValue()}});
    }

    void on_set_price() {
        std::optional<int> row = frame_.selected(list_, "produkt");
        if (!row) return;
        // Product and price are read before the call, so the notice names what was sent even if
        // the list or the field changes meanwhile.
        std::string product = selected_product();
        int price = price_->GetValue();
        // The new price is announced only when the call returns a reply.
        if (frame_.call("set_price", {{"product", product}, {"price", price}}, false))
            frame_.notify(tr("Nowa cena: {0}, {1}.", product_name(product), zl(price)));
    }

    void on_set_escort_price() {
        int price = escort_->GetValue();
        // The same action as for goods, but with a fixed key, so it does not depend on the list's
        // selection.
        if (frame_.call("set_price", {{"product", "uslugi"}, {"price", price}}, false))
            frame_.notify(tr("Nowa cena usług towarzyskich: {0}.", zl(price)));
    }

    MainFrame& frame_;
    wxPanel* panel_;
    wxDataViewListCtrl* list_;
    wxStaticText* heat_;
    wxTextCtrl* supply_;
    wxSpinCtrl* qty_;
    wxStaticText* cost_;
    wxSpinCtrl* price_;
    wxSpinCtrl* escort_;
};

}  // namespace

std::unique_ptr<Page> make_stock_page(MainFrame& frame, wxWindow* parent) {
    return std::make_unique<StockPage>(frame, parent);
}

}  // namespace bw::desktop
