// The data view QUARVIS: a frameset with the object tree of the configuration database in the top
// frame (its nodes opened one level at a time into the bottom frame) and the archived values of
// one parameter. Names from the database are escaped for HTML and then for the tree script's
// strings (the tree inserts its texts as HTML).
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "common/base/value_text.h"
#include "common/time/timemod.h"
#include "appbase/configuration/config_objects.h"
#include "appbase/db/volmora_db.h"
#include "platform/os/text_escape.h"
#include "web/pages/page_text.h"
#include "web/pages/pages.h"
#include "web/server/web.h"

using namespace vcommon;
using namespace vapp;

namespace webpages {

using vapp::volmora;

namespace {

using vos::HtmlText;
using vos::JsText;

// Answers one page name with four different documents, chosen from the OID and BODY items that
// ReadKeys collects. The frameset loads the tree (BODY=1) into its top frame rt; a click there
// sends BODY=2 or BODY=3 to the bottom frame rb. The answer to BODY=2 is a script that reaches
// back into rt and adds the child nodes, and BODY=3 shows the values of one parameter. The frame
// names, the script names find and t0, and the node attributes o and r therefore have to agree
// across these functions.
struct QuarvisKeys {
  int oid = 0;
  uint32_t from = 0, to = 0, after = 0;
  int body = 0;
};

QuarvisKeys ReadKeys(const char* query) {
  QuarvisKeys k;
  uint32_t now = static_cast<uint32_t>(::time(nullptr));
  // The defaults are set before the items are read, so a missing FROM or TO leaves a window around
  // the current time, and a missing AFTER stays 0.
  k.from = ReduceSecond(now, 2, -2);
  k.to = ReduceSecond(now, 2, 1);
  Query q(query);
  // atoi gives 0 for text that is no number, so OID=abc without BODY ends at the frameset like an
  // empty query.
  if (const char* v = q.Value("OID")) k.oid = std::atoi(v);
  if (const char* v = q.Value("BODY")) k.body = std::atoi(v);
  if (const char* v = q.Value("FROM")) k.from = ScanDate(v);
  if (const char* v = q.Value("TO")) k.to = ScanDate(v);
  if (const char* v = q.Value("AFTER")) k.after = ScanDate(v);
  return k;
}

// Codes 1 to 5 have names and any other code except 0 is shown as a count of seconds, so 1800
// gives "1800 сек". ValuesPage prints the result without escaping, which is why the text for 0
// already holds entities.
std::string PeriodName(int period) {
  switch (period) {
    case 0: return "&lt;не определен&gt;";
    case 1: return "СУТКИ";
    case 2: return "МЕСЯЦ";
    case 3: return "КВАРТАЛ";
    case 4: return "ГОД";
    case 5: return "НЕДЕЛЯ";
    default: return std::to_string(period) + " сек";
  }
}

void Frameset(web* c) {
  c->Say("<!DOCTYPE html>");
  c->Say("<HTML><HEAD>");
  c->Say("<TITLE>Volmora</TITLE>");
  c->Say("</HEAD>");
  // BODY=1 is needed in the frame's address: with OID=0 alone QuarvisPage would answer with the
  // frameset again, nested in itself.
  c->Say("<frameset frameborder='1' rows='30,70'><frame name='rt' src='QUARVIS?OID=0&BODY=1'><frame "
         "name='rb'></frameset></HTML>");
}

void TreeScripts(web* c) {
  c->Say("<script type='text/javascript' src='tree/prototype.js'></script>");
  c->Say("<script type='text/javascript' src='tree/tree.js'></script>");
}

void TreePage(web* c) {
  c->Say("<!DOCTYPE html>");
  c->Say("<HTML><HEAD>");
  TreeScripts(c);
  c->Say("<link rel=stylesheet href='tree/treedefault.css' type='text/css'>");
  c->Say("</HEAD><BODY>");
  c->Say("<div id='tree'/>");
  c->Say("<script type='text/javascript'>");
  // Searches depth first for the node whose attribute o equals the id, or gives null. ChildrenPage
  // calls it from the other frame with a number while the attribute is text, so the comparison has
  // to stay a loose ==.
  c->Say("function find(t,o){");
  c->Say("var t0;if (t.element.readAttribute('o')==o) return t;");
  c->Say("for(var i=0;i<t.listChild.length;i++){t0 = find(t.listChild[i],o);if (t0!=null) return t0;}");
  c->Say("return null;}");
  c->Say("function u(v){");
  // The r of a node is its state: 0 is a group not yet opened, 1 an opened one, 2 a parameter.
  // Setting 1 on the first click keeps a second click from inserting the same children again.
  c->Say("var r=v.readAttribute('r');");
  c->Say("if (r==0) {v.writeAttribute('r',1);parent.rb.location.href='QUARVIS?OID=' + v.readAttribute('o') + "
         "'&BODY=2';}");
  c->Say("if (r==2) {parent.rb.location.href='QUARVIS?OID=' + v.readAttribute('o') + '&BODY=3';}");
  c->Say("}");
  // The root has id 0, so its first click asks for the children of object 0. It must stay a global
  // variable, since ChildrenPage reads it as parent.rt.t0.
  c->Say("var t0=new TreeNode(new Element('span',{onclick:'u(this)',r:0,o:0}).insert('Список параметров'),false);");
  c->Say("var pelTree=new PelvoTree({aAsChild:true});");
  c->Say("$('tree').insert(pelTree.treeElement);");
  c->Say("pelTree.setModel(t0);");
  c->Say("</script></BODY></HTML>");
}

// The children of OID, inserted into the tree of the top frame. A database failure ends the
// script where it happened; the page is still closed.
void ChildrenPage(web* c, int oid) {
  c->Say("<!DOCTYPE html>");
  c->Say("<HTML><HEAD>");
  TreeScripts(c);
  c->Say("</HEAD><BODY>");
  c->Say("<script type='text/javascript'>");
  try {
    volmora db;
    db.Open("VolmoraCNF");
    // Finds the clicked node in the top frame; the inserts below hang the children on it.
    c->Say("var t = parent.rt.find(parent.rt.t0, %d);", oid);
    for (const config::Object& o : config::Children(db, static_cast<uint32_t>(oid))) {
      std::string name = JsText(HtmlText(o.name));
      // An object with a type becomes a node with r:2, whose click shows values; type 0 becomes a
      // group with r:0 that can be opened further.
      if (o.type != 0) {
        c->Say("t.insert(new TreeNode(new Element('span',{onclick:'u(this)',r:2,o:%u}).insert('%s'),true));", o.id,
               name.c_str());
      } else {
        c->Say("t.insert(new TreeNode(new Element('span',{onclick:'u(this)',r:0,o:%u}).insert('%s'),false));", o.id,
               name.c_str());
      }
    }
  } catch (const DbError&) {
    // The script ends here; the page is still closed.
  }
  c->Say("</script></BODY></HTML>");
}

void ValuesPage(web* c, const QuarvisKeys& k) {
  FrameHead(c);
  // Remembers whether the TABLE tag was sent, so that the end of the page closes it even when an
  // exception cuts the rows short.
  bool table = false;
  volmora cnf, data;
  try {
    cnf.Open("VolmoraCNF");
    std::string unit = "неизв.разм-ть";
    std::optional<config::Object> parameter = config::ReadObject(cnf, static_cast<uint32_t>(k.oid));
    if (!parameter) {
      c->Say("<p>   Измерительные параметры отсутствуют</p>");
    } else {
      std::string period = PeriodName(parameter->period);
      int dim = static_cast<int>(parameter->dim);
      int type = parameter->type;
      cnf.Execute("SELECT Name FROM TB_Dim WHERE DimId=?", dim);
      // Fetch gives 0 when it has a row; without one for this DimId the unit keeps its default
      // text.
      if (cnf.Fetch() == 0) unit = cnf.GetString(1);
      // Type 0 is a group in the tree and has no values, so it gets the same message as a missing
      // object.
      if (type == 0) {
        c->Say("<p>   Измерительные параметры отсутствуют</p>");
      } else {
        char from[kFormatTimeSize], to[kFormatTimeSize];
        // A date input accepts its value only as yyyy-mm-dd, so the time of day is dropped and a
        // resubmitted form asks with plain dates.
        FormatTime(from, "%Y-%m-%d", k.from);
        FormatTime(to, "%Y-%m-%d", k.to);
        table = true;
        c->Say("<TABLE Width='100%s' CellSpacing=0 CellPadding=0 Border=3>", "%");
        c->Say("<form name='myForm' action='QUARVIS' method='get'>");
        // The form sends no BODY; a nonzero OID without it still leads QuarvisPage back to this
        // table.
        c->Say("<input type='hidden' name='OID' value='%d'>", k.oid);
        c->Say("Выборка из БД с ");
        c->Say("<input type='date' name='FROM' value='%s'>", from);
        c->Say("по ");
        c->Say("<input type='date' name='TO' value='%s'>", to);
        c->Say("<input type='submit' value='Перепрочитать'>");
        c->Say("</form>");
        c->Say("<Caption align=Center> ИсточникДанных: ?-неизв.; O-оригинал; H-ручн.ввод; C-вычислено; "
               "G-группирование; P-неполн.данные</Caption>");
        c->Say("<TR><TH>Время [период %s]</TH><TH Width=25%%>Значение [%s]</TH><TH Width=5%%>Метки</TH><TH>Внесено "
               "в БД</TH></TR>",
               period.c_str(), HtmlText(unit).c_str());
        data.Open("Volmora");
        // The rows are read by column number: 1 the time, 2 the value, 3 the attribute bits shown
        // as flags, 4 the time of entry.
        data.Trend(static_cast<uint32_t>(k.oid), k.from, k.to, k.after);
        while (data.Fetch() == 0) {
          char at[kFormatTimeSize], entered[kFormatTimeSize], flags[32];
          FormatTime(at, "%d/%m/%Y %X", static_cast<uint32_t>(data.GetInt(1)));
          double value = data.GetDouble(2);
          Attr2Flags(data.GetInt(3), flags);
          FormatTime(entered, "%d/%m/%Y %X", static_cast<uint32_t>(data.GetInt(4)));
          // The stored value as every program shows it (15 significant digits, no exponent).
          c->Say("<TR><TD> %s </TD><TD>%s</TD><TD>%s</TD><TD>%s</TD></TR>", at, ValueText(value).c_str(),
                 HtmlText(flags).c_str(), entered);
        }
      }
    }
  } catch (const vapp::Error& e) {
    // The message is passed as an argument, not as the format, so a '%' in it is printed as it
    // stands.
    c->Say("%s", HtmlText(e.what()).c_str());
  } catch (...) {
    c->Say("ошибка");
  }
  if (table) c->Say("</TABLE>");
  c->Say("</BODY></HTML>");
}

}  // namespace

int QuarvisPage(web* c, const char* query) {
  QuarvisKeys k = ReadKeys(query);
  // Only OID 0 together with BODY 0 gives the frameset. What matches no branch before the last,
  // such as OID=5 alone or BODY=3, shows values.
  if (k.oid == 0 && k.body == 0) {
    Frameset(c);
  } else if (k.body == 1) {
    TreePage(c);
  } else if (k.body == 2) {
    ChildrenPage(c, k.oid);
  } else {
    ValuesPage(c, k);
  }
  return 1;
}

}  // namespace webpages
