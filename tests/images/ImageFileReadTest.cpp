// Maps and links read from a campaign's database file the way the program reads it: the reader hands each
// value its element without an index of the element's children, and the values must still find their
// parts. A map that lost its picture's name on the way came back blank and was saved without it.
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseXml.h"
#include "database/WindowReferenceValue.h"
#include "images/ImageTestSupport.h"
#include "io/DataNode.h"

#include <gtest/gtest.h>

namespace
{
class ImageFileReadTest : public CImageFixture
{
};
} // namespace

TEST_F(ImageFileReadTest, AMapAndALinkReadFromTheFileKeepTheirParts)
{
    const std::string file = "<root version=\"3.3\">\n"
                             "\t<image>\n\t\t<id-00001>\n"
                             "\t\t\t<image type=\"image\">\n"
                             "\t\t\t\t<bitmap>images/Riverford.png</bitmap>\n"
                             "\t\t\t\t<gridsize>32</gridsize>\n"
                             "\t\t\t\t<gridoffset>4,6</gridoffset>\n"
                             "\t\t\t\t<shortcuts>\n\t\t\t\t\t<shortcut>\n"
                             "\t\t\t\t\t\t<x>10</x>\n\t\t\t\t\t\t<y>20</y>\n"
                             "\t\t\t\t\t\t<class>charsheet</class>\n"
                             "\t\t\t\t\t\t<recordname>charsheet.id-00001</recordname>\n"
                             "\t\t\t\t\t</shortcut>\n\t\t\t\t</shortcuts>\n"
                             "\t\t\t</image>\n"
                             "\t\t\t<open type=\"windowreference\">\n"
                             "\t\t\t\t<class>imagewindow</class>\n"
                             "\t\t\t\t<recordname>image.id-00001</recordname>\n"
                             "\t\t\t</open>\n"
                             "\t\t</id-00001>\n\t</image>\n"
                             "</root>\n";
    CDataNodePtr root = parseXmlTextShallow(file.c_str(), "db.xml");
    ASSERT_TRUE(root);
    ASSERT_TRUE(readNodeXml(root.get(), gCampaignRoot, nullptr, nullptr));

    CDataBaseNode* map = gCampaignRoot->findNodeByPath("image.id-00001.image", false);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->getValueType(), kValueImage);
    auto* image = static_cast<CImageValue*>(map->getValue());
    EXPECT_EQ(image->getBaseName(), "images/Riverford.png");
    EXPECT_EQ(image->getGridSize(), 32);
    ASSERT_EQ(image->getLinks().size(), 1u);
    EXPECT_EQ(image->getLinks()[0].m_recordName, "charsheet.id-00001");

    CDataBaseNode* open = gCampaignRoot->findNodeByPath("image.id-00001.open", false);
    ASSERT_NE(open, nullptr);
    auto* link = static_cast<CWindowReferenceValue*>(open->getValue());
    EXPECT_EQ(link->getClassName(), "imagewindow");
    EXPECT_EQ(link->getRecordName(), "image.id-00001");
}
